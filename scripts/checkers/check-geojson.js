#!/usr/bin/env node
// Checks one GeoJSON file with @placemarkio/check-geojson installed by scripts/install-deps.
// Prints every issue; exits 0 when the file has no error, 1 when it has errors, 2 when the
// checker is missing or the file cannot be read.
'use strict';
const fs = require('fs');
const path = require('path');

const toolsDir = process.env.KYR_TOOLS_DIR || path.join(__dirname, '..', '..', '.tools');
let checker;
try {
  checker = require(path.join(toolsDir, 'npm', 'node_modules', '@placemarkio', 'check-geojson'));
} catch (e) {
  console.error(`@placemarkio/check-geojson is not installed under ${toolsDir}/npm (run scripts/install-deps): ${e.message}`);
  process.exit(2);
}
const file = process.argv[2];
if (!file) {
  console.error('usage: check-geojson.js FILE');
  process.exit(2);
}
let text;
try {
  text = fs.readFileSync(file, 'utf8');
} catch (e) {
  console.error(e.message);
  process.exit(2);
}
const issues = checker.getIssues(text);
for (const i of issues) console.log(`${i.severity} ${i.from}-${i.to} ${i.message}`);
process.exit(issues.some((i) => i.severity === 'error') ? 1 : 0);

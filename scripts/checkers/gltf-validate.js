#!/usr/bin/env node
// Validates one glTF or GLB file with the Khronos glTF validator installed by scripts/install-deps.
// Prints the report's issues; exits 0 when the file has no errors, 1 when it has errors, 2 when
// the validator is missing or cannot read the file.
'use strict';
const fs = require('fs');
const path = require('path');

const toolsDir = process.env.KYR_TOOLS_DIR || path.join(__dirname, '..', '..', '.tools');
let validator;
try {
  validator = require(path.join(toolsDir, 'npm', 'node_modules', 'gltf-validator'));
} catch (e) {
  console.error(`gltf-validator is not installed under ${toolsDir}/npm (run scripts/install-deps): ${e.message}`);
  process.exit(2);
}

const file = process.argv[2];
if (!file) {
  console.error('usage: gltf-validate.js FILE');
  process.exit(2);
}
const dir = path.dirname(path.resolve(file));
const readResource = (uri) =>
  new Promise((resolve, reject) => {
    const target = path.resolve(dir, decodeURIComponent(uri));
    if (path.dirname(target) !== dir && !target.startsWith(dir + path.sep)) {
      reject(new Error(`resource outside the file's directory: ${uri}`));
      return;
    }
    fs.readFile(target, (err, data) => (err ? reject(err) : resolve(new Uint8Array(data))));
  });

let bytes;
try {
  bytes = new Uint8Array(fs.readFileSync(file));
} catch (e) {
  console.error(e.message);
  process.exit(2);
}
validator
  .validateBytes(bytes, { uri: path.basename(file), maxIssues: 100, externalResourceFunction: readResource })
  .then((report) => {
    const issues = report.issues;
    const severities = ['Error', 'Warning', 'Information', 'Hint'];
    for (const m of issues.messages)
      console.log(`${severities[m.severity] || m.severity} ${m.code} ${m.pointer || ''} ${m.message}`);
    console.log(`errors ${issues.numErrors} warnings ${issues.numWarnings} infos ${issues.numInfos} hints ${issues.numHints}`);
    process.exit(issues.numErrors > 0 ? 1 : 0);
  })
  .catch((e) => {
    console.error(`validation failed: ${e}`);
    process.exit(2);
  });

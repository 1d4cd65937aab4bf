#!/usr/bin/env node
// Parses one USD text layer with the grammar of @kroxilon/usda-parser installed by
// scripts/install-deps. Prints the top-level statement count; exits 0 when the file parses, 1 on
// a syntax error (with its location), 2 when the parser is missing or the file cannot be read.
import fs from 'fs';
import path from 'path';
import { fileURLToPath, pathToFileURL } from 'url';

const here = path.dirname(fileURLToPath(import.meta.url));
const toolsDir = process.env.KYR_TOOLS_DIR || path.join(here, '..', '..', '.tools');
const grammar = path.join(toolsDir, 'npm', 'node_modules', '@kroxilon', 'usda-parser', 'lib', 'usda-parser.peggy.js');
let parser;
try {
  parser = await import(pathToFileURL(grammar).href);
} catch (e) {
  console.error(`@kroxilon/usda-parser is not installed under ${toolsDir}/npm (run scripts/install-deps): ${e.message}`);
  process.exit(2);
}
const file = process.argv[2];
if (!file) {
  console.error('usage: usda-parse.mjs FILE');
  process.exit(2);
}
let text;
try {
  text = fs.readFileSync(file, 'utf8');
} catch (e) {
  console.error(e.message);
  process.exit(2);
}
try {
  const layer = parser.parse(text);
  console.log(`statements ${layer.statements ? layer.statements.length : 0}`);
  process.exit(0);
} catch (e) {
  const at = e.location ? ` at line ${e.location.start.line} column ${e.location.start.column}` : '';
  console.log(`syntax error${at}: ${e.message}`);
  process.exit(1);
}

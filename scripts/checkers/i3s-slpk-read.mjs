#!/usr/bin/env node
// Opens one I3S scene layer package with @loaders.gl/i3s (ESM-only; loaded by file URL from the
// tools directory of scripts/install-deps) and reads its layer document, "metadata.json" and the
// document of every node reachable from the layer's root node. Prints one line per document
// ("layer <layerType> <profile>", "metadata nodeCount <n>", "node <id> level <l> features <n>
// geometries <n>") and, for each geometry buffer named by a node, "geometry <href> bytes <n>
// vertexCount <n>". Exits 0 when everything reads, 1 when the package or a document is
// unreadable, 2 when the loader is missing or the file cannot be read.
import fs from 'fs';
import path from 'path';
import { fileURLToPath, pathToFileURL } from 'url';

const here = path.dirname(fileURLToPath(import.meta.url));
const toolsDir = process.env.KYR_TOOLS_DIR || path.join(here, '..', '..', '.tools');
const modules = path.join(toolsDir, 'npm', 'node_modules', '@loaders.gl');
let i3s, zip;
try {
  i3s = await import(pathToFileURL(path.join(modules, 'i3s', 'dist', 'index.js')).href);
  zip = await import(pathToFileURL(path.join(modules, 'zip', 'dist', 'index.js')).href);
} catch (e) {
  console.error(`@loaders.gl/i3s is not installed under ${toolsDir}/npm (run scripts/install-deps): ${e.message}`);
  process.exit(2);
}
const file = process.argv[2];
if (!file) {
  console.error('usage: i3s-slpk-read.mjs FILE.slpk');
  process.exit(2);
}
let bytes;
try {
  bytes = fs.readFileSync(file);
} catch (e) {
  console.error(e.message);
  process.exit(2);
}

const decoder = new TextDecoder('utf-8', { fatal: true });
try {
  // The reader addresses the DataView's whole buffer, ignoring its offset: give it a buffer of
  // its own (a small file's Buffer is a slice of a shared pool).
  const own = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const view = new DataView(own);
  const archive = await i3s.parseSLPKArchive(new zip.DataViewReadableFile(view, file));
  const json = async (p) => JSON.parse(decoder.decode(new Uint8Array(await archive.getFile(p))));

  const layer = await json('3dSceneLayer.json');
  console.log(`layer ${layer.layerType} ${layer.store && layer.store.profile}`);
  const metadata = await json('metadata.json');
  console.log(`metadata nodeCount ${metadata.nodeCount}`);

  // Walk the node tree from the root: "./nodes/root" is relative to the layer.
  const root = String(layer.store.rootNode).replace(/^\.\//, '');
  const pending = [root];
  const seen = new Set();
  while (pending.length > 0) {
    const nodePath = pending.shift();
    if (seen.has(nodePath)) continue;
    seen.add(nodePath);
    const node = await json(`${nodePath}/3dNodeIndexDocument.json`);
    const features = node.featureData || [];
    const geometries = node.geometryData || [];
    console.log(`node ${node.id} level ${node.level} features ${features.length} geometries ${geometries.length}`);
    for (const f of features) await json(path.posix.normalize(`${nodePath}/${f.href}.json`));
    for (const g of geometries) {
      const p = path.posix.normalize(`${nodePath}/${g.href}.bin`);
      const buf = new Uint8Array(await archive.getFile(p));
      const vertexCount = buf.byteLength >= 4 ? new DataView(buf.buffer, buf.byteOffset).getUint32(0, true) : -1;
      console.log(`geometry ${p} bytes ${buf.byteLength} vertexCount ${vertexCount}`);
    }
    for (const c of node.children || []) pending.push(path.posix.normalize(`${nodePath}/${c.href}`));
  }
  process.exit(0);
} catch (e) {
  console.log(`unreadable package: ${(e && e.message) || e}`);
  if (process.env.KYR_CHECKER_DEBUG) console.log(e.stack);
  process.exit(1);
}

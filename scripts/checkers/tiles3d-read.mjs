#!/usr/bin/env node
// Loads a 3D Tiles tile set with @loaders.gl/3d-tiles (ESM-only; loaded by file URL from the tools
// directory of scripts/install-deps): parses the tile-set document with Tiles3DLoader, builds the
// viewer's tile tree from it with Tileset3D of @loaders.gl/tiles (which resolves every transform
// and bounding volume), then parses the content of every tile the document names as a 3D Tiles
// tile (GLB contents go through @loaders.gl/gltf). Prints "tileset version <v> tiles <n>
// contents <n>" and, per content in document order (depth first), "content <uri> meshes <n>
// primitives <n> vertices <n>" (vertices: the POSITION counts summed over all primitives).
// Exits 0 when everything loads, 1 when the document or a tile is unreadable or a content file is
// missing, 2 when the loaders are missing or the document cannot be read.
import fs from 'fs';
import path from 'path';
import { fileURLToPath, pathToFileURL } from 'url';

const here = path.dirname(fileURLToPath(import.meta.url));
const toolsDir = process.env.KYR_TOOLS_DIR || path.join(here, '..', '..', '.tools');
const modules = path.join(toolsDir, 'npm', 'node_modules', '@loaders.gl');
let core, tiles3d, tiles;
try {
  core = await import(pathToFileURL(path.join(modules, 'core', 'dist', 'index.js')).href);
  tiles3d = await import(pathToFileURL(path.join(modules, '3d-tiles', 'dist', 'index.js')).href);
  tiles = await import(pathToFileURL(path.join(modules, 'tiles', 'dist', 'index.js')).href);
} catch (e) {
  console.error(`@loaders.gl/3d-tiles is not installed under ${toolsDir}/npm (run scripts/install-deps): ${e.message}`);
  process.exit(2);
}
const file = process.argv[2];
if (!file) {
  console.error('usage: tiles3d-read.mjs TILESET.json');
  process.exit(2);
}
let bytes;
try {
  bytes = fs.readFileSync(file);
} catch (e) {
  console.error(e.message);
  process.exit(2);
}

// A Buffer of a small file is a slice of a shared pool: hand the loaders an ArrayBuffer of its own.
const own = (b) => b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength);
const dir = path.dirname(path.resolve(file));
try {
  const tileset = await core.parse(own(bytes), tiles3d.Tiles3DLoader, { '3d-tiles': { isTileset: true } },
                                   { url: path.resolve(file) });
  // The viewer's tree: every tile's transform, bounding volume and refinement are resolved here.
  const viewer = new tiles.Tileset3D(tileset, { throttleRequests: false });
  let tileCount = 0;
  const countTiles = (t) => {
    tileCount += 1;
    for (const c of t.children || []) countTiles(c);
  };
  countTiles(viewer.root);

  const contents = [];
  const walk = (t) => {
    if (t.content && t.content.uri !== undefined) contents.push(t.content.uri);
    for (const c of t.children || []) walk(c);
  };
  walk(JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes)).root);
  console.log(`tileset version ${tileset.asset && tileset.asset.version} tiles ${tileCount} contents ${contents.length}`);

  for (const uri of contents) {
    const tilePath = path.resolve(dir, uri);
    if (!fs.existsSync(tilePath)) throw new Error(`content ${uri} does not exist`);
    const tile = await core.parse(own(fs.readFileSync(tilePath)), tiles3d.Tiles3DLoader,
                                  { '3d-tiles': { isTileset: false }, gltf: { loadImages: false } });
    if (!tile.gltf) throw new Error(`content ${uri} is not a glTF tile (${tile.type})`);
    let primitives = 0, vertices = 0;
    for (const mesh of tile.gltf.meshes || []) {
      for (const p of mesh.primitives || []) {
        primitives += 1;
        const position = p.attributes && p.attributes.POSITION;
        if (!position) throw new Error(`content ${uri}: a primitive without POSITION`);
        vertices += position.count;
      }
    }
    console.log(`content ${uri} meshes ${(tile.gltf.meshes || []).length} primitives ${primitives} vertices ${vertices}`);
  }
  process.exit(0);
} catch (e) {
  console.log(`unreadable tile set: ${(e && e.message) || e}`);
  if (process.env.KYR_CHECKER_DEBUG) console.log(e.stack);
  process.exit(1);
}

#!/usr/bin/env node
// The IFC benchmark's peer: opens one IFC file with web-ifc (npm, installed by scripts/install-deps
// into .tools/npm or $KYR_TOOLS_DIR/npm) and builds the geometry of every product, as the tests
// compare it with ours (StreamAllMeshes, each geometry's vertices and indices read out and freed).
// Prints one line: the seconds of the opening (parsing the file), the seconds of the geometry, the
// process's peak resident memory in kB once web-ifc was loaded and before the file was read, the
// peak at the end, the products with geometry and their triangles.
//
//   node bench/ifc_web_ifc.js FILE
const fs = require('fs');
const path = require('path');

const { WebIFC, moduleDir } = require(path.join(__dirname, '../scripts/checkers/web-ifc-module.js')).loadWebIfc();

const file = process.argv[2];
if (!file) {
  console.error('usage: ifc_web_ifc.js FILE');
  process.exit(2);
}

const seconds = (t0) => Number(process.hrtime.bigint() - t0) / 1e9;

(async () => {
  const api = new WebIFC.IfcAPI();
  api.SetWasmPath(moduleDir + '/', true);
  await api.Init(undefined, true);
  const baseKb = process.resourceUsage().maxRSS;

  const t0 = process.hrtime.bigint();
  const model = api.OpenModel(new Uint8Array(fs.readFileSync(file)));
  if (model < 0) {
    console.error(`web-ifc refused ${file}`);
    process.exit(1);
  }
  const openS = seconds(t0);

  const t1 = process.hrtime.bigint();
  let products = 0;
  let triangles = 0;
  api.StreamAllMeshes(model, (mesh) => {
    products++;
    for (let g = 0; g < mesh.geometries.size(); g++) {
      const placed = mesh.geometries.get(g);
      const geom = api.GetGeometry(model, placed.geometryExpressID);
      api.GetVertexArray(geom.GetVertexData(), geom.GetVertexDataSize());
      triangles += api.GetIndexArray(geom.GetIndexData(), geom.GetIndexDataSize()).length / 3;
      geom.delete();
    }
  });
  const geometryS = seconds(t1);
  const peakKb = process.resourceUsage().maxRSS;
  api.CloseModel(model);
  console.log(`${openS.toFixed(6)} ${geometryS.toFixed(6)} ${baseKb} ${peakKb} ${products} ${triangles}`);
  process.exit(0);
})().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});

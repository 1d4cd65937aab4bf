#!/usr/bin/env node
// Opens one IFC file with web-ifc (npm, installed by scripts/install-deps) and prints what it
// found as one JSON object: the schema, the names of the projects and sites, every building
// element proxy with the items of its shape representations (triangulated face sets with their
// point list and indices, geometric curve sets with the points of each polyline), the property
// sets with their single values, and the triangles web-ifc's geometry engine built, per product,
// as world coordinates (x, y, z; web-ifc's y-up frame turned back to z-up) and index triples into
// the product's vertices.
// Exits 0 when web-ifc opens the file, 1 when it refuses it, 2 when web-ifc is missing.
const fs = require('fs');
const path = require('path');

const { WebIFC, moduleDir } = require(path.join(__dirname, './web-ifc-module.js')).loadWebIfc();

const file = process.argv[2];
if (!file) {
  console.error('usage: web-ifc-summary.js FILE');
  process.exit(2);
}

// A line's attribute as plain values: handles become {ref: id}, typed values their value.
function plain(v) {
  if (v === null || v === undefined) return null;
  if (Array.isArray(v)) return v.map(plain);
  if (typeof v === 'object') {
    if (v.type === 5 && 'value' in v) return { ref: v.value };
    if ('value' in v) return plain(v.value);
    return null;
  }
  return v;
}

(async () => {
  let data;
  try {
    data = fs.readFileSync(file);
  } catch (e) {
    console.error(e.message);
    process.exit(2);
  }
  const api = new WebIFC.IfcAPI();
  api.SetWasmPath(moduleDir + '/', true);
  await api.Init(undefined, true);
  let model;
  try {
    model = api.OpenModel(new Uint8Array(data));
  } catch (e) {
    console.log(`web-ifc refused ${file}: ${e.message}`);
    process.exit(1);
  }
  if (model < 0) {
    console.log(`web-ifc refused ${file}`);
    process.exit(1);
  }
  const line = (id) => api.GetLine(model, id);
  const ids = (type) => {
    const v = api.GetLineIDsWithType(model, type);
    const out = [];
    for (let i = 0; i < v.size(); i++) out.push(v.get(i));
    return out;
  };
  const typeName = (id) => api.GetNameFromTypeCode(api.GetLineType(model, id)).toUpperCase();
  const point = (id) => plain(line(id).Coordinates);

  const item = (id) => {
    const t = typeName(id);
    const l = line(id);
    if (t === 'IFCTRIANGULATEDFACESET') {
      const list = line(plain(l.Coordinates).ref);
      return { type: t, closed: plain(l.Closed), points: plain(list.CoordList), indices: plain(l.CoordIndex) };
    }
    if (t === 'IFCGEOMETRICCURVESET') {
      const curves = plain(l.Elements).map((c) => {
        const cc = line(c.ref);
        const polylines = plain(cc.Segments).map((s) => line(plain(line(s.ref).ParentCurve).ref));
        return polylines.map((pl) => plain(pl.Points).map((p) => point(p.ref)));
      });
      return { type: t, curves };
    }
    return { type: t };
  };

  const proxies = ids(WebIFC.IFCBUILDINGELEMENTPROXY).map((id) => {
    const l = line(id);
    const shape = line(plain(l.Representation).ref);
    const items = [];
    for (const r of plain(shape.Representations)) for (const it of plain(line(r.ref).Items)) items.push(item(it.ref));
    return { id, name: plain(l.Name), global_id: plain(l.GlobalId), items };
  });
  const propertySets = ids(WebIFC.IFCPROPERTYSET).map((id) => {
    const l = line(id);
    const values = {};
    for (const p of plain(l.HasProperties)) {
      const v = line(p.ref);
      values[plain(v.Name)] = v.NominalValue ? plain(v.NominalValue) : null;
    }
    return { name: plain(l.Name), values };
  });
  const meshes = [];
  api.StreamAllMeshes(model, (mesh) => {
    const vertices = [];
    const triangles = [];
    for (let g = 0; g < mesh.geometries.size(); g++) {
      const placed = mesh.geometries.get(g);
      const geom = api.GetGeometry(model, placed.geometryExpressID);
      const v = api.GetVertexArray(geom.GetVertexData(), geom.GetVertexDataSize());
      const index = api.GetIndexArray(geom.GetIndexData(), geom.GetIndexDataSize());
      const base = vertices.length;
      for (let i = 0; i + 2 < index.length; i += 3) triangles.push([base + index[i], base + index[i + 1], base + index[i + 2]]);
      const m = placed.flatTransformation;
      for (let i = 0; i + 5 < v.length; i += 6) {
        const x = m[0] * v[i] + m[4] * v[i + 1] + m[8] * v[i + 2] + m[12];
        const y = m[1] * v[i] + m[5] * v[i + 1] + m[9] * v[i + 2] + m[13];
        const z = m[2] * v[i] + m[6] * v[i + 1] + m[10] * v[i + 2] + m[14];
        vertices.push([x, -z, y]);
      }
      geom.delete();
    }
    meshes.push({ product: mesh.expressID, vertices, triangles });
  });
  const summary = {
    schema: api.GetModelSchema(model),
    projects: ids(WebIFC.IFCPROJECT).map((id) => plain(line(id).Name)),
    sites: ids(WebIFC.IFCSITE).map((id) => plain(line(id).Name)),
    proxies,
    property_sets: propertySets,
    meshes,
  };
  api.CloseModel(model);
  console.log(JSON.stringify(summary));
  process.exit(0);
})().catch((e) => {
  console.log(`web-ifc failed: ${e.stack || e}`);
  process.exit(1);
});

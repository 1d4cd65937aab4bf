// The web-ifc module of the npm tools (installed by scripts/install-deps into .tools/npm, or
// $KYR_TOOLS_DIR/npm) for the scripts that open IFC files with it: { WebIFC, moduleDir }, or the
// process ends with 2 and the reason when it is not installed.
const path = require('path');

function loadWebIfc() {
  const toolsDir = process.env.KYR_TOOLS_DIR || path.join(__dirname, '..', '..', '.tools');
  const moduleDir = path.join(toolsDir, 'npm', 'node_modules', 'web-ifc');
  try {
    return { WebIFC: require(path.join(moduleDir, 'web-ifc-api-node.js')), moduleDir };
  } catch (e) {
    console.error(`web-ifc is not installed under ${toolsDir}/npm (run scripts/install-deps): ${e.message}`);
    process.exit(2);
  }
}

module.exports = { loadWebIfc };

// The path of the Electron executable, as the real package gives it: the
// name in path.txt inside the dist folder that velm unpacked.
const fs = require('fs');
const path = require('path');

const pathFile = path.join(__dirname, 'path.txt');
if (!fs.existsSync(pathFile)) {
  throw new Error('Electron is not installed: run "velm install-electron"');
}
module.exports = path.join(__dirname, 'dist', fs.readFileSync(pathFile, 'utf8'));

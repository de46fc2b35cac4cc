#!/usr/bin/env node
// Packs the project's dist/ (the application bundle and its package.json)
// into release/linux-unpacked/resources/app.asar, the archive Electron loads
// an application from: a Chromium pickle holding the JSON header of the
// file tree, then the files' bytes one after the other.
const fs = require('fs');
const path = require('path');

const project = process.cwd();
const dist = path.join(project, 'dist');
const target = path.join(project, 'release', 'linux-unpacked', 'resources', 'app.asar');

function fail(message) {
  process.stderr.write(`electron-builder: ${message}\n`);
  process.exit(1);
}

// The files under `folder`, sorted, as the header's tree and the list of
// contents in the order of their offsets. The folder "dev" is the
// development build's and stays out.
function collect(folder, files, contents, top = true) {
  for (const entry of fs.readdirSync(folder, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (top && entry.name === 'dev') continue;
      const inner = {};
      collect(full, inner, contents, false);
      files[entry.name] = { files: inner };
    } else if (entry.isFile()) {
      const bytes = fs.readFileSync(full);
      const offset = contents.reduce((sum, chunk) => sum + chunk.length, 0);
      files[entry.name] = { size: bytes.length, offset: String(offset) };
      contents.push(bytes);
    }
  }
}

// A pickle of one string: payload size, string length, the string, padded to 4.
function pickleString(text) {
  const bytes = Buffer.from(text, 'utf8');
  const padded = (bytes.length + 3) & ~3;
  const pickle = Buffer.alloc(8 + padded);
  pickle.writeUInt32LE(4 + padded, 0);
  pickle.writeUInt32LE(bytes.length, 4);
  bytes.copy(pickle, 8);
  return pickle;
}

const own = fs.existsSync(path.join(dist, 'package.json')) ? path.join(dist, 'package.json') : null;
if (!own) fail('dist/package.json is missing: build the application bundle first');
const files = {};
const contents = [];
collect(dist, files, contents);
const header = pickleString(JSON.stringify({ files }));
const size = Buffer.alloc(8);
size.writeUInt32LE(4, 0);
size.writeUInt32LE(header.length, 4);
fs.mkdirSync(path.dirname(target), { recursive: true });
fs.writeFileSync(target, Buffer.concat([size, header, ...contents]));
const { productName, version } = JSON.parse(fs.readFileSync(own, 'utf8'));
console.log(`packaged ${productName || 'the application'} ${version || ''}: ${path.relative(project, target)} (${fs.statSync(target).size} bytes)`);

// The application bundle: every .js file under the project's src/ in one
// CommonJS file that runs without the sources. Relative requires between the
// sources are served from the bundle; anything else is required as usual.
// TypeScript sources are the editor's business: the sample bundles
// JavaScript only.
const fs = require('fs');
const path = require('path');
const vm = require('vm');

// The .js files under `folder`, as paths relative to it with "/", sorted so
// that the same sources give the same bundle.
function sourcesIn(folder, prefix = '') {
  const found = [];
  for (const entry of fs.readdirSync(path.join(folder, prefix), { withFileTypes: true })) {
    const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) found.push(...sourcesIn(folder, relative));
    else if (entry.isFile() && entry.name.endsWith('.js')) found.push(relative);
  }
  return found.sort();
}

// Reads and checks every source: { modules: [[name, text]], error } where
// error is the first syntax error ({ file, message }) or null.
function readSources(project) {
  const folder = path.join(project, 'src');
  const modules = [];
  for (const name of sourcesIn(folder)) {
    const text = fs.readFileSync(path.join(folder, name), 'utf8');
    try {
      new vm.Script(text, { filename: `src/${name}` });
    } catch (error) {
      return { modules, error: { file: `src/${name}`, message: error.message } };
    }
    modules.push([name, text]);
  }
  return { modules, error: null };
}

function render(modules, entry) {
  const table = modules
    .map(([name, text]) => `  ${JSON.stringify(name)}: function (module, exports, require) {\n${text}\n  },`)
    .join('\n');
  return `// Bundled by vantile-build-tools from src/: ${modules.length} module(s).
'use strict';
const path = require('path');
const sources = {
${table}
};
const loaded = {};
function load(name) {
  if (!loaded[name]) {
    const module = { exports: {} };
    loaded[name] = module;
    sources[name].call(module.exports, module, module.exports, (request) => {
      if (!request.startsWith('.')) return require(request);
      let wanted = path.posix.join(path.posix.dirname(name), request);
      if (!sources[wanted] && sources[wanted + '.js']) wanted += '.js';
      if (!sources[wanted] && sources[wanted + '/index.js']) wanted += '/index.js';
      return sources[wanted] ? load(wanted) : require(request);
    });
  }
  return loaded[name].exports;
}
module.exports = load(${JSON.stringify(entry)});
`;
}

// Writes the bundle of `project` to `target`: { bytes, modules } or
// { error } when a source does not parse (nothing written then).
function bundle(project, target) {
  const { modules, error } = readSources(project);
  if (error) return { error };
  const names = modules.map(([name]) => name);
  const entry = names.includes('index.js') ? 'index.js' : names[0];
  if (!entry) return { error: { file: 'src/', message: 'no .js source to bundle' } };
  const text = render(modules, entry);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.writeFileSync(target, text);
  return { bytes: Buffer.byteLength(text), modules: names.length };
}

// The project's package.json, parsed.
function projectPackage(project) {
  return JSON.parse(fs.readFileSync(path.join(project, 'package.json'), 'utf8'));
}

module.exports = { bundle, readSources, projectPackage };

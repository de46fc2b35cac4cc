#!/usr/bin/env node
// The sample's build tools, run in the project's folder:
//   resolve <package>/package.json  where that file of an installed package
//                                   lies, or "not found"
//   dev                             the development environment, tagged for
//                                   velm to condense
//   app-dll                         dist/dll/vendor-manifest.json: the
//                                   dependencies the application bundle
//                                   leaves out, with their installed versions
//   app                             dist/app.js, the application bundle, and
//                                   dist/package.json for the packager
// Options before the command (a "-s" or "--" that the package manager passed
// on) are skipped.
const fs = require('fs');
const path = require('path');

const usage = 'usage: vantile-build-tools resolve <package>/package.json | dev | app-dll | app\n';
const args = process.argv.slice(2).filter((arg) => arg !== '-s' && arg !== '--');
const [command, request] = args;
const project = process.cwd();

function fail(message) {
  process.stderr.write(`vantile-build-tools: ${message}\n`);
  process.exit(1);
}

function writeJson(target, value) {
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.writeFileSync(target, `${JSON.stringify(value, null, 2)}\n`);
  return target;
}

function resolve() {
  if (!request) {
    process.stderr.write(usage);
    process.exit(2);
  }
  try {
    process.stdout.write(require.resolve(request, { paths: [project] }));
  } catch (error) {
    process.stdout.write('not found');
  }
}

function appDll() {
  const { projectPackage } = require('../lib/bundle');
  const vendor = {};
  for (const name of Object.keys(projectPackage(project).dependencies || {}).sort()) {
    try {
      const file = require.resolve(`${name}/package.json`, { paths: [project] });
      vendor[name] = JSON.parse(fs.readFileSync(file, 'utf8')).version;
    } catch (error) {
      fail(`dependency ${name} is not installed: run "velm install"`);
    }
  }
  const target = writeJson(path.join(project, 'dist', 'dll', 'vendor-manifest.json'), { vendor });
  console.log(`vendor manifest: ${path.relative(project, target)} (${Object.keys(vendor).length} package(s))`);
}

function app() {
  const { bundle, projectPackage } = require('../lib/bundle');
  const target = path.join(project, 'dist', 'app.js');
  const result = bundle(project, target);
  if (result.error) fail(`${result.error.file}: ${result.error.message}`);
  const own = projectPackage(project);
  writeJson(path.join(project, 'dist', 'package.json'), {
    name: own.name,
    productName: own.productName,
    version: own.version,
    main: 'app.js',
  });
  console.log(`application bundle: ${path.relative(project, target)} (${result.modules} module(s), ${result.bytes} bytes)`);
}

switch (command) {
  case 'resolve':
    resolve();
    break;
  case 'dev':
    require('../lib/development')
      .run({ tagged: true })
      .catch((error) => {
        for (const line of String(error.stack).split('\n')) process.stdout.write(`:m:e:${line}\n`);
        process.exit(1);
      });
    break;
  case 'app-dll':
    appDll();
    break;
  case 'app':
    app();
    break;
  default:
    process.stderr.write(usage);
    process.exit(2);
}

#!/usr/bin/env node
// "resolve <package>/package.json" prints where that file of an installed
// package lies, or "not found". Options before the command (a "-s" or "--"
// that the package manager passed on) are skipped.
const args = process.argv.slice(2).filter((arg) => arg !== '-s' && arg !== '--');
const [command, request] = args;
if (command !== 'resolve' || !request) {
  process.stderr.write('usage: vantile-build-tools resolve <package>/package.json\n');
  process.exit(2);
}
try {
  process.stdout.write(require.resolve(request, { paths: [process.cwd()] }));
} catch (error) {
  process.stdout.write('not found');
}

// The project's tests, run as `velm run test`: they need the hoist that
// velm starts beside them (its port in VTL_VELM_PORT). One line per test,
// and a JUnit report in reports/test-results.xml for CI; exit status 1 when
// a test fails.
const fs = require('fs');
const path = require('path');
const { readSources } = require('@vantile/build-tools/lib/bundle');
const hoist = require('@vantile/build-tools/lib/hoist');

const project = path.join(__dirname, '..');

const tests = [
  [
    'the hoist answers its health check',
    async () => {
      if (!hoist.port) throw new Error('VTL_VELM_PORT is not set: run the tests with "velm run test"');
      const status = await hoist.request('GET', '/health');
      if (status !== 200) throw new Error(`GET /health answered ${status}`);
    },
  ],
  [
    'every source file parses',
    async () => {
      const { modules, error } = readSources(project);
      if (error) throw new Error(`${error.file}: ${error.message}`);
      if (modules.length === 0) throw new Error('src/ holds no .js file');
    },
  ],
  [
    'the hoist records a check-in',
    async () => {
      const status = await hoist.request('POST', '/analytics', { type: 'check-in:application:immediate' });
      if (status !== 200) throw new Error(`POST /analytics answered ${status}`);
    },
  ],
];

const escape = (text) =>
  String(text).replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);

async function main() {
  const cases = [];
  for (const [name, test] of tests) {
    const started = Date.now();
    try {
      await test();
      console.log(`ok ${cases.length + 1} - ${name}`);
      cases.push({ name, seconds: (Date.now() - started) / 1000 });
    } catch (error) {
      console.log(`not ok ${cases.length + 1} - ${name}: ${error.message}`);
      cases.push({ name, seconds: (Date.now() - started) / 1000, failure: error.message });
    }
  }
  const failures = cases.filter((c) => c.failure).length;
  const report = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    `<testsuite name="sample" tests="${cases.length}" failures="${failures}">`,
    ...cases.map(
      (c) =>
        `  <testcase name="${escape(c.name)}" time="${c.seconds.toFixed(3)}">` +
        (c.failure ? `<failure message="${escape(c.failure)}"/>` : '') +
        '</testcase>',
    ),
    '</testsuite>',
    '',
  ].join('\n');
  fs.mkdirSync(path.join(project, 'reports'), { recursive: true });
  fs.writeFileSync(path.join(project, 'reports', 'test-results.xml'), report);
  console.log(`${cases.length - failures} of ${cases.length} passed; report in reports/test-results.xml`);
  process.exitCode = failures ? 1 : 0;
}

main();

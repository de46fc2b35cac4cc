// The sample's development environment: bundles src/ into dist/dev/app.js,
// recompiles when src/ changes and talks to velm's hoist (a health check,
// the application's check-ins, compile failures as error reports). It starts
// no Electron window.
//
// It speaks in one of two ways:
//   - tagged, as the kit's oldest build tools did for velm to condense: every
//     line is ":<process>:<stream>:<message>" (m window manager,
//     r application, t transport, e Electron; o output, e errors), and
//     compiles are announced with the bundler's "｢wdm｣:" status lines;
//   - plain, as today's tools print for a developer reading them directly.
const fs = require('fs');
const path = require('path');
const { bundle } = require('./bundle');
const hoist = require('./hoist');

const names = { m: 'window', r: 'application', t: 'transport', e: 'electron' };

function reporter(tagged) {
  const say = (processLetter, stream, message) => {
    if (tagged) {
      process.stdout.write(`:${processLetter}:${stream}:${message}\n`);
    } else {
      (stream === 'e' ? process.stderr : process.stdout).write(`[${names[processLetter]}] ${message}\n`);
    }
  };
  return {
    say,
    compiling: (letter) => say(letter, 'o', tagged ? '｢wdm｣: Compiling...' : 'compiling...'),
    compiled: (letter, detail) =>
      say(letter, 'o', tagged ? '｢wdm｣: Compiled successfully.' : `compiled successfully${detail}`),
    failed: (letter) => say(letter, 'o', tagged ? '｢wdm｣: Failed to compile.' : 'failed to compile'),
  };
}

async function run({ tagged }) {
  const project = process.cwd();
  const target = path.join(project, 'dist', 'dev', 'app.js');
  const out = reporter(tagged);

  // velm records each check-in in its usage session, silently.
  async function checkIn(part, when) {
    if (!hoist.port) return;
    const type = `check-in:${part}:${when}`;
    const status = await hoist.request('POST', '/analytics', { type }).catch((error) => error.code);
    out.say('m', 'o', `${type} reported to the hoist: ${status}`);
  }

  async function compileApplication() {
    out.compiling('r');
    const started = Date.now();
    await hoist.wait(500);
    const result = bundle(project, target);
    if (!result.error) {
      const took = Date.now() - started;
      out.compiled('r', ` in ${took} ms: ${path.relative(project, target)}, ${result.bytes} bytes`);
      return true;
    }
    out.say('r', 'e', `${result.error.file}: ${result.error.message}`);
    out.failed('r');
    if (hoist.port) {
      await hoist
        .request('POST', '/error', {
          stub: 'application-compile-failed',
          metadata: { file: result.error.file },
          error: result.error.message,
        })
        .catch(() => {});
    }
    return false;
  }

  async function compileTransport() {
    out.compiling('t');
    await hoist.wait(300);
    out.compiled('t', '');
    return true;
  }

  // Changes come in bursts (an editor writes, renames, touches): one
  // recompile for each burst, and never two at once.
  function watchSources() {
    let timer = null;
    let compiling = Promise.resolve();
    fs.watch(path.join(project, 'src'), { recursive: true }, () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        compiling = compiling.then(async () => {
          out.say('m', 'o', 'src/ changed: recompiling the application bundle');
          if (await compileApplication()) await checkIn('application', 'immediate');
        });
      }, 200);
    });
  }

  out.say('m', 'o', 'Window manager starting');
  if (!hoist.port) {
    out.say('m', 'e', 'VTL_VELM_PORT is not set: run this through velm to reach the hoist');
  } else if (!(await hoist.waitForHoist())) {
    out.say('m', 'e', `no hoist answers on port ${hoist.port}`);
  }
  await checkIn('window', 'immediate');
  const [application, transport] = await Promise.all([compileApplication(), compileTransport()]);
  if (transport) await checkIn('transport', 'immediate');
  if (application) await checkIn('application', 'immediate');
  out.say('e', 'o', 'Electron would open the window now (the sample starts none)');
  await hoist.wait(1000);
  for (const part of ['window', 'transport', 'application']) await checkIn(part, 'deferred');
  out.say('m', 'o', 'Watching src/ for changes. Ctrl+C to stop.');
  watchSources();
}

module.exports = { run };

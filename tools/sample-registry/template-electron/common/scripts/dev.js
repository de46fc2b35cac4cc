// The sample's development environment, in plain node. It talks to velm the
// way the kit's real build tools do, without bundling anything or starting
// Electron:
//   - every line is tagged ":<process>:<stream>:" (m window manager,
//     r application, t transport; o output, e errors), and compiles are
//     announced with the bundler's "｢wdm｣:" status lines;
//   - the hoist, at 127.0.0.1 on the port velm passes in VTL_VELM_PORT, gets
//     a health check, the application's check-ins and its error reports.
// Change a file in src/ and the application bundle recompiles; leave a
// syntax error in a .js file and that compile fails, is reported to the
// hoist, and succeeds again once the file is fixed. Ctrl+C ends it.
const fs = require('fs');
const http = require('http');
const path = require('path');
const vm = require('vm');

const sources = path.join(__dirname, '..', 'src');
const port = Number(process.env.VTL_VELM_PORT) || 0;

function say(processLetter, stream, message) {
  process.stdout.write(`:${processLetter}:${stream}:${message}\n`);
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One request to the hoist; resolves with the answer's status.
function hoist(method, route, body) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? '' : JSON.stringify(body);
    const request = http.request(
      {
        host: '127.0.0.1',
        port,
        method,
        path: route,
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) },
      },
      (answer) => {
        answer.resume();
        answer.on('end', () => resolve(answer.statusCode));
      },
    );
    request.on('error', reject);
    request.end(payload);
  });
}

// velm starts this script without waiting for the hoist to listen.
async function waitForHoist() {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    try {
      if ((await hoist('GET', '/health')) === 200) return true;
    } catch (notYet) {
      // not listening yet
    }
    await wait(100);
  }
  return false;
}

// velm records each check-in in its usage session, silently.
async function checkIn(part, when) {
  if (!port) return;
  const type = `check-in:${part}:${when}`;
  const status = await hoist('POST', '/analytics', { type }).catch((error) => error.code);
  say('m', 'o', `${type} reported to the hoist: ${status}`);
}

// The first syntax error among the application's .js files, or null.
function syntaxError() {
  for (const name of fs.readdirSync(sources).filter((file) => file.endsWith('.js')).sort()) {
    const file = path.join(sources, name);
    try {
      new vm.Script(fs.readFileSync(file, 'utf8'), { filename: file });
    } catch (error) {
      return { file: `src/${name}`, message: error.message };
    }
  }
  return null;
}

async function compileApplication() {
  say('r', 'o', '｢wdm｣: Compiling...');
  await wait(700);
  const failure = syntaxError();
  if (!failure) {
    say('r', 'o', '｢wdm｣: Compiled successfully.');
    return true;
  }
  say('r', 'e', `${failure.file}: ${failure.message}`);
  say('r', 'o', '｢wdm｣: Failed to compile.');
  if (port) {
    await hoist('POST', '/error', {
      stub: 'application-compile-failed',
      metadata: { file: failure.file },
      error: failure.message,
    }).catch(() => {});
  }
  return false;
}

async function compileTransport() {
  say('t', 'o', '｢wdm｣: Compiling...');
  await wait(400);
  say('t', 'o', '｢wdm｣: Compiled successfully.');
  return true;
}

// Changes come in bursts (an editor writes, renames, touches): one recompile
// for each burst, and never two at once.
function watchSources() {
  let timer = null;
  let compiling = Promise.resolve();
  fs.watch(sources, () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      compiling = compiling.then(async () => {
        say('m', 'o', 'src/ changed: recompiling the application bundle');
        if (await compileApplication()) await checkIn('application', 'immediate');
      });
    }, 200);
  });
}

async function main() {
  say('m', 'o', 'Window manager starting');
  if (!port) {
    say('m', 'e', 'VTL_VELM_PORT is not set: run this through "velm start" to reach the hoist');
  } else if (!(await waitForHoist())) {
    say('m', 'e', `no hoist answers on port ${port}`);
  }
  await checkIn('window', 'immediate');
  const [application, transport] = await Promise.all([compileApplication(), compileTransport()]);
  if (transport) await checkIn('transport', 'immediate');
  if (application) await checkIn('application', 'immediate');
  say('e', 'o', 'Electron would open the window now (the sample starts none)');
  await wait(1000);
  for (const part of ['window', 'transport', 'application']) await checkIn(part, 'deferred');
  say('m', 'o', 'Watching src/ for changes. Ctrl+C to stop.');
  watchSources();
}

main().catch((error) => {
  say('m', 'e', error.stack);
  process.exit(1);
});

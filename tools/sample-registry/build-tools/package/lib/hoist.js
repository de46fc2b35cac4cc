// Requests to velm's hoist, the loopback service at 127.0.0.1 on the port
// velm passes in VTL_VELM_PORT.
const http = require('http');

const port = Number(process.env.VTL_VELM_PORT) || 0;

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One request; resolves with the answer's status, rejects when no hoist answers.
function request(method, route, body) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? '' : JSON.stringify(body);
    const sent = http.request(
      {
        host: '127.0.0.1',
        port,
        method,
        path: route,
        timeout: 5000,
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) },
      },
      (answer) => {
        answer.resume();
        answer.on('end', () => resolve(answer.statusCode));
      },
    );
    sent.on('timeout', () => sent.destroy(new Error('the hoist did not answer in time')));
    sent.on('error', reject);
    sent.end(payload);
  });
}

// velm starts its child without waiting for the hoist to listen.
async function waitForHoist() {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    try {
      if ((await request('GET', '/health')) === 200) return true;
    } catch (notYet) {
      // not listening yet
    }
    await wait(100);
  }
  return false;
}

module.exports = { port, request, wait, waitForHoist };

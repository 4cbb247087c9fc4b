// The fake image host (tests/fixtures) in a Python process of its own, driven from Node one JSON
// command a line through fake_host_control.py: script a failure for a file name, hold and release
// uploads, read what each upload carried.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));

export async function startFakeHost() {
  const child = spawn('python3', [join(HERE, 'fake_host_control.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () =>
    new Promise((res, rej) => {
      const timer = setTimeout(() => rej(new Error('the fake host did not answer')), 10000);
      waiting.push((v) => {
        clearTimeout(timer);
        res(v);
      });
    });
  const hello = await next();
  const send = async (msg) => {
    const answer = next();
    child.stdin.write(JSON.stringify(msg) + '\n');
    const got = await answer;
    if (got.err) throw new Error(got.err);
    return got.ok;
  };
  const stop = async () => {
    if (child.exitCode !== null) return;
    const gone = new Promise((res) => child.once('exit', res));
    child.stdin.end(JSON.stringify({ cmd: 'stop' }) + '\n');
    const late = setTimeout(() => child.kill('SIGKILL'), 3000);
    await gone;
    clearTimeout(late);
  };
  return { ...hello, send, stop, uploads: () => send({ cmd: 'uploads' }) };
}


// The guest key the test settings carry; a test can check the host received it.
export const GUEST_KEY = '5e2e0d1c2b3a49586776859403a2b1c0';

// A fake host and a test settings file that sends guest uploads to it, for every application the
// test starts from now on (the driver hands its environment to the app). Uploads go to loopback
// only, so proxies from the environment are dropped. `stop()` ends the host and removes the file.
// Files are sent as they are unless `prepareImages`: most tests' files are no real images.
export async function startGuestHost(name, { key = GUEST_KEY, prepareImages = false } = {}) {
  for (const k of Object.keys(process.env)) {
    if (/^(https?|all|no|ftp)_proxy$/i.test(k)) delete process.env[k];
  }
  const host = await startFakeHost();
  const dir = mkdtempSync(join(tmpdir(), `corvane-${name}-`));
  const settings = join(dir, 'settings.json');
  writeFileSync(settings, JSON.stringify({ guestApiUrl: host.uploadUrl, guestApiKey: key, allowedHosts: ['localhost'], prepareEnabled: prepareImages }));
  process.env.CORVANE_TEST_SETTINGS = settings;
  return {
    host,
    async stop() {
      await host.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The fake image host (tests/fixtures) in a Python process of its own, driven from Node one JSON
// command a line through fake_host_control.py: script a failure for a file name, hold and release
// uploads, read what each upload carried.
import { spawn } from 'node:child_process';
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


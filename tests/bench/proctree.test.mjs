// The benchmarks' process-tree helper for Node: its own tree only, PSS and peaks, CPU.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { interleave, readProcess, runCommand, sampleTree, startSampler } from '../../bench/proctree.mjs';

const HOLDER = join(dirname(fileURLToPath(import.meta.url)), 'holder.py');
const MiB = 1024;

async function holder(...args) {
  const proc = spawn('python3', [HOLDER, ...args.map(String)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: proc.stdout })[Symbol.asyncIterator]();
  const seen = [];
  for (;;) {
    const { value, done } = await lines.next();
    if (done) throw new Error(`the holder ended early: ${seen}`);
    seen.push(value.trim());
    if (value.trim() === 'ready') break;
  }
  return {
    proc,
    seen,
    say: async (text) => {
      proc.stdin.write(text + '\n');
      return (await lines.next()).value.trim();
    },
    end: async () => {
      const gone = once(proc, 'exit');
      proc.stdin.end();
      await gone;
    },
  };
}

test('a tree is its own processes, never another copy of the same program', async () => {
  const ours = await holder(40, '--child');
  const other = await holder(160, '--child');
  try {
    const s = sampleTree(ours.proc.pid);
    assert.equal(s.count, 2);
    assert.ok(s.pss >= 80 * MiB && s.pss < 160 * MiB, `PSS ${s.pss} KiB`);
    assert.ok(s.rss >= s.pss);
    assert.equal(sampleTree(ours.proc.pid, { withRoot: false }).count, 1);
  } finally {
    await ours.end();
    await other.end();
  }
});

test('the peak stays when the memory goes', async () => {
  const held = await holder(64);
  // Samples only at the start and at stop(): nothing here depends on timing.
  const sampler = startSampler(held.proc.pid, { everyMs: 3600000 });
  let mem;
  try {
    assert.equal(await held.say('free'), 'freed');
    mem = sampler.stop();
  } finally {
    await held.end();
  }
  assert.ok(mem.peakPss >= 64 * MiB, `peak ${mem.peakPss} KiB`);
  assert.ok(mem.last.pss < mem.peakPss - 32 * MiB, `last ${mem.last.pss} KiB`);
});

test('CPU counts the children a process has reaped', async () => {
  const p = await holder(1, '--burn', 0.3);
  try {
    const burned = Number(p.seen[0].split(' ')[1]);
    assert.ok(burned >= 0.28, `burned ${burned} s`);
    assert.ok(readProcess(p.proc.pid).cpuMs >= burned * 1000 - 20);
  } finally {
    await p.end();
  }
});

test('a command run to its end has its CPU and its output', async () => {
  const run = await runCommand(['python3', '-c', 'import time\nwhile time.process_time() < 0.3: pass\nprint("done")']);
  assert.equal(run.stdout, 'done\n');
  assert.ok(run.cpuMs >= 280, `CPU ${run.cpuMs} ms`);
  await assert.rejects(runCommand(['python3', '-c', 'raise SystemExit(3)']), /status 3/);
});

test('rounds alternate which side goes first', async () => {
  const order = [];
  const got = await interleave(3, {
    a: async (r) => (order.push(`a${r}`), r),
    b: async (r) => order.push(`b${r}`),
  });
  assert.deepEqual(order, ['a0', 'b0', 'b1', 'a1', 'a2', 'b2']);
  assert.deepEqual(got.a, [0, 1, 2]);
});

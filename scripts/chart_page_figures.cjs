// Figures of the interactive page (not a test): its size, the time qorb chart
// takes to write it and the time Chromium takes to draw it, for seeded random
// walks of one-minute bars (tests/web/million_bars.cjs).
//
//   node scripts/chart_page_figures.cjs --modules build/default/tools/qorb/web/node_modules \
//        --chromium /usr/bin/chromium --out /tmp/figures \
//        --case "before|/tmp/qorb-old|1000000" --case "after|build/default/tools/qorb/qorb|1000000" \
//        --case "50k, no replay|build/default/tools/qorb/qorb|50000|--replay-bars 0" [--runs 3]
//
// A case is label|qorb binary|bars|more qorb chart arguments. The draw time is
// the page's own (window.qorbChart.paintedAt: navigation start to the second
// frame after the chart was built), the median of --runs loads, the cases loaded in turn; on a
// machine shared with other work it swings, so compare cases of one run of the script. On a
// page with a replay, the first step back from the last bar (as the left arrow key takes it:
// the history unpacked, the records after that bar drawn, up to the second frame after) and
// the step after it are timed too.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { writeMillionBars } = require('../tests/web/million_bars.cjs');

const args = { case: [] };
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (key === 'case') args.case.push(process.argv[i + 1]); else args[key] = process.argv[i + 1];
}
for (const key of ['modules', 'chromium', 'out']) if (!args[key]) throw new Error('missing --' + key);
const runs = Number(args.runs || 3);
const { chromium } = require(path.resolve(args.modules, 'playwright-core'));
fs.mkdirSync(args.out, { recursive: true });

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qorb-figures-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: args.chromium, headless: true, viewport: { width: 1400, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const rows = [];
  try {
    for (const [index, entry] of args.case.entries()) {
      const [label, qorb, bars, more] = entry.split('|');
      const csv = path.join(args.out, 'walk-' + bars + '.csv');
      if (!fs.existsSync(csv)) writeMillionBars(csv, Number(bars));
      const page = path.join(args.out, 'case-' + index + '.html');
      const started = process.hrtime.bigint();
      execFileSync(path.resolve(qorb), ['chart', csv, '-o', page, ...(more ? more.split(' ') : [])], { stdio: 'ignore' });
      const written = Number(process.hrtime.bigint() - started) / 1e9;
      rows.push({ label, bars: Number(bars), page, bytes: fs.statSync(page).size, written, all: [], first: [], next: [] });
    }
    // The cases in turn, run after run, so that a busy spell of the machine falls on all of them.
    for (let r = 0; r < runs; r++) {
      for (const row of rows) {
        const tab = await browser.newPage();
        await tab.goto('file://' + row.page, { waitUntil: 'load', timeout: 300000 });
        await tab.waitForFunction(() => window.qorbChart && window.qorbChart.ready, null, { timeout: 300000 });
        row.all.push(await tab.evaluate(() => window.qorbChart.paintedAt));
        const steps = await tab.evaluate(async () => {
          const slider = document.getElementById('replay-bar');
          if (!slider) return null;
          const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
          const step = async (k) => {
            const started = performance.now();
            await window.qorbChart.setReplay(k);
            await frames();
            return performance.now() - started;
          };
          const last = Number(slider.max);
          return [await step(last - 1), await step(last - 2)];
        });
        if (steps) { row.first.push(steps[0]); row.next.push(steps[1]); }
        await tab.close();
      }
    }
    for (const row of rows) {
      row.drawn = median(row.all);
      fs.rmSync(row.page);
    }
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  const seconds = (t) => (t / 1000).toFixed(2);
  console.log('| case | bars | page | qorb chart | drawn (median of ' + runs + ') | first replay step | next step |');
  console.log('|---|---:|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    const steps = r.first.length ? `${seconds(median(r.first))} s | ${seconds(median(r.next))} s` : '– | –';
    console.log(`| ${r.label} | ${r.bars.toLocaleString('en')} | ${(r.bytes / 1e6).toFixed(1)} MB | ${r.written.toFixed(1)} s | ` +
                `${seconds(r.drawn)} s (${r.all.map(seconds).join(', ')}) | ${steps} |`);
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});

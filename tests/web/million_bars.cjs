// A seeded random walk of one-minute bars with volume, oldest first: the long
// series the browser test and scripts/chart_page_figures.cjs open.
'use strict';
const fs = require('node:fs');

function writeMillionBars(file, count) {
  let seed = 12345;
  const random = () => ((seed = (seed * 48271) % 2147483647) / 2147483647);
  const start = Date.UTC(2020, 0, 6, 0, 0) / 1000;
  const lines = ['time,open,high,low,close,volume'];
  const stream = fs.openSync(file, 'w');
  let price = 100;
  for (let i = 0; i < count; i++) {
    const t = new Date((start + i * 60) * 1000).toISOString();
    const open = price;
    price = Math.max(1, price * (1 + (random() - 0.5) * 0.004 + (random() < 0.001 ? (random() - 0.5) * 0.05 : 0)));
    const close = price;
    const high = Math.max(open, close) * (1 + random() * 0.0015);
    const low = Math.min(open, close) * (1 - random() * 0.0015);
    lines.push(t.slice(0, 10) + ' ' + t.slice(11, 16) + ',' + open.toFixed(3) + ',' + high.toFixed(3) + ',' +
               low.toFixed(3) + ',' + close.toFixed(3) + ',' + Math.round(1000 + random() * 9000));
    if (lines.length >= 50000) { fs.writeSync(stream, lines.join('\n') + '\n'); lines.length = 0; }
  }
  fs.writeSync(stream, lines.join('\n') + '\n');
  fs.closeSync(stream);
}

module.exports = { writeMillionBars };

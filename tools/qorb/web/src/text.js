// ---- text: prices and times as the page writes them ------------------------

// The shortest decimal text that reads back as the same single-precision
// value, as the tool writes its tables.
function priceText(value) {
  if (!Number.isFinite(value)) return String(value);
  for (let digits = 1; digits < 10; digits++) {
    const text = value.toPrecision(digits);
    if (Math.fround(Number(text)) === value) return String(Number(text));
  }
  return String(value);
}
function two(v) { return v < 10 ? '0' + v : String(v); }

// The text of bar i's time as the tool writes times: ISO 8601, the date alone
// for daily bars, THH:MM:SS for intraday ones, and the offset from UTC the
// file wrote after that bar's time (with the time of day then, as
// 2024-01-31T15:59:00+01:00); "bar i" without times. `offsets`: the
// payload's utcOffsets, [bar, minutes] pairs each holding from its bar on, or null.
function timeTextOf(timeKind, times, i, offsets) {
  if (timeKind === 'index') return 'bar ' + i;
  let offset = null;
  if (offsets) {
    let lo = 0, hi = offsets.length;  // past the last pair at or before bar i
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid][0] <= i) lo = mid + 1; else hi = mid;
    }
    if (lo > 0) offset = offsets[lo - 1][1];
  }
  const d = new Date(times[i] * 1000);
  const date = d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate());
  if (timeKind === 'date' && offset === null) return date;
  const time = date + 'T' + two(d.getUTCHours()) + ':' + two(d.getUTCMinutes()) + ':' + two(d.getUTCSeconds());
  if (offset === null) return time;
  const minutes = Math.abs(offset);
  return time + (offset < 0 ? '-' : '+') + two(Math.floor(minutes / 60)) + ':' + two(minutes % 60);
}

// Decimals the prices need (at least 2, at most 8), from the last 2,000 closes.
function pricePrecision(close) {
  let precision = 2;
  for (let i = Math.max(0, close.length - 2000); i < close.length; i++) {
    const text = priceText(close[i]);
    const dot = text.indexOf('.');
    if (dot >= 0 && text.indexOf('e') < 0) precision = Math.max(precision, Math.min(8, text.length - dot - 1));
  }
  return precision;
}

// #rrggbb with an opacity, as rgba().
function withAlpha(hex, alpha) {
  const v = parseInt(hex.slice(1), 16);
  return 'rgba(' + (v >> 16) + ', ' + ((v >> 8) & 255) + ', ' + (v & 255) + ', ' + alpha + ')';
}

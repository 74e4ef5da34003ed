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

// The text of bar i's time: its date (and time of day), or "bar i" without times.
function timeTextOf(timeKind, times, i) {
  if (timeKind === 'index') return 'bar ' + i;
  const d = new Date(times[i] * 1000);
  const date = d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate());
  if (timeKind === 'date') return date;
  const seconds = d.getUTCSeconds();
  return date + ' ' + two(d.getUTCHours()) + ':' + two(d.getUTCMinutes()) + (seconds ? ':' + two(seconds) : '');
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

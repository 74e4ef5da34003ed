// ---- windowing: which bars the charting library holds ----------------------
//
// The library keeps an object per bar it holds and does work per bar on every
// change, so a long series is handed to it a window at a time: at most
// WINDOW_BARS bars around the view, moved when the view comes within a screen
// of the window's edge. Logical index L of the library is bar w0 + L.
const WINDOW_BARS = 100000;
const LIVE_WINDOW_BARS = 20000;  // on a page served by `qorb serve` (main.js)

// The window [w0, w1) of at most `size` bars starting near `from`, inside 0..n.
function windowFrom(from, n, size) {
  const w0 = Math.max(0, Math.min(from, n - size));
  return { w0, w1: Math.min(n, w0 + size) };
}

// Whether the view from..to (bars) comes within a view's width of an edge of
// the window that has more bars beyond it.
function windowNeedsMove(from, to, w0, w1, n) {
  const span = to - from;
  return (from - span < w0 && w0 > 0) || (to + span > w1 && w1 < n);
}

// The window centred on the view from..to.
function windowAround(from, to, n, size) {
  return windowFrom(Math.round((from + to) / 2 - size / 2), n, size);
}

// The first position >= from in the first `count` of a sorted Int32Array.
function lowerBound(positions, count, from) {
  let lo = 0, hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (positions[mid] < from) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// The bar at a time, by binary search (times strictly increase); -1 for none.
function barAtTime(times, time) {
  let lo = 0, hi = times.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid] < time) lo = mid + 1; else if (times[mid] > time) hi = mid - 1; else return mid;
  }
  return -1;
}

// The points ({time, value}) of ends a..b of a chain that fall in bars
// lo..hi, with the pieces that cross an edge of the window cut there.
function chainPoints(c, a, b, lo, hi, times) {
  const points = [];
  const at = (k, bar) => {
    const x0 = c.position[k], x1 = c.position[k + 1];
    return { time: times[bar], value: c.price[k] + (c.price[k + 1] - c.price[k]) * (bar - x0) / (x1 - x0) };
  };
  for (let k = a; k <= b; k++) {
    const p = c.position[k];
    if (p < lo) {
      if (k < b && c.position[k + 1] > lo) points.push(at(k, lo));
    } else if (p > hi) {
      if (k > a && c.position[k - 1] < hi) points.push(at(k - 1, hi));
      break;
    } else {
      points.push({ time: times[p], value: c.price[k] });
    }
  }
  return points;
}

// The visible range (bars from..to) after the user zoomed or panned, with its
// right edge held at most `margin` bars past the last bar, so that zooming out
// leaves no empty band on the right (the span is kept; what does not fit
// shows before the first bar).
function clampedRange(from, to, n, margin) {
  const right = n - 1 + margin;
  if (to <= right + 0.5) return { from, to };
  return { from: from - (to - right), to: right };
}

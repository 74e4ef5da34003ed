// ---- drawing primitives: zones and marks on the library's canvas ----------
//
// Zones and single marks are drawn by primitives attached to the bar series
// that draw only what lies in the visible range, so a million bars cost no
// DOM elements and no work outside the window. `view` gives the chart, the
// visible bars ({from, to} or null), and x(bar) and y(price) in pixels.

// A primitive that draws only the bars in view; `paint(scope, from, to)`
// gets the canvas and the range in bars and returns the items it drew.
class RangePrimitive {
  constructor(view, paint, visible, zOrder) {
    this.view = view;
    this.paint = paint;
    this.visible = visible;
    this.drawn = 0;  // items drawn in the last frame, for the test hook
    const self = this;
    const renderer = { draw(target) { self.draw(target); } };
    this.views = [{ zOrder: () => zOrder, renderer: () => renderer }];
  }
  attached(param) { this.requestUpdate = param.requestUpdate; }
  detached() { this.requestUpdate = null; }
  updateAllViews() {}
  paneViews() { return this.views; }
  setVisible(visible) {
    this.visible = visible;
    this.update();
  }
  update() { if (this.requestUpdate) this.requestUpdate(); }
  draw(target) {
    this.drawn = 0;
    if (!this.visible) return;
    const range = this.view.bars();
    if (!range) return;
    target.useBitmapCoordinateSpace((scope) => { this.drawn = this.paint(scope, range.from, range.to); });
  }
}

// Zones as bands from their first to their last bar; `highlight()` names the
// zone to draw stronger (its index, or -1). The painter's `strong` is the zone
// it drew stronger in its last frame (-1: none), for the test hook.
// `zones()` gives the zone group drawn now.
function bandsPainter(view, zones, fill, edge, dash, highlight) {
  const paint = (scope, from, to) => {
    const ctx = scope.context, hr = scope.horizontalPixelRatio, vr = scope.verticalPixelRatio;
    const z = zones();
    let drawn = 0;
    const strong = highlight ? highlight() : -1;
    paint.strong = -1;
    ctx.lineWidth = Math.max(1, Math.round(hr));
    ctx.setLineDash(dash.map((d) => d * hr));
    for (let k = 0; k < z.count; k++) {
      if (z.end_bar[k] < from || z.start_bar[k] > to) continue;
      const left0 = view.x(z.start_bar[k]), right0 = view.x(z.end_bar[k]);
      if (left0 === null || right0 === null) continue;
      const half = view.barSpacing() / 2;
      const x0 = left0 - half, x1 = right0 + half;
      const y0 = view.y(Math.max(z.band_top[k], z.band_bottom[k])), y1 = view.y(Math.min(z.band_top[k], z.band_bottom[k]));
      if (y0 === null || y1 === null) continue;
      const left = Math.round(x0 * hr), top = Math.round(y0 * vr);
      const width = Math.max(1, Math.round(x1 * hr) - left), height = Math.max(1, Math.round(y1 * vr) - top);
      ctx.fillStyle = fill;
      ctx.strokeStyle = edge;
      ctx.fillRect(left, top, width, height);
      if (k === strong) {
        ctx.fillRect(left, top, width, height);
        ctx.lineWidth = Math.max(2, Math.round(2.5 * hr));
        paint.strong = k;
      }
      ctx.strokeRect(left + 0.5, top + 0.5, width, height);
      if (k === strong) ctx.lineWidth = Math.max(1, Math.round(hr));
      drawn++;
    }
    ctx.setLineDash([]);
    return drawn;
  };
  paint.strong = -1;
  return paint;
}

// Marks at bars (`marks()` gives those drawn now): tops above the price,
// bottoms below it; a triangle pointing at the bar, a circle on the price, a
// ring beside it, or a cross.
function marksPainter(view, marks, color, shape) {
  return (scope, from, to) => {
    const ctx = scope.context, hr = scope.horizontalPixelRatio, vr = scope.verticalPixelRatio;
    const m = marks();
    const first = lowerBound(m.position, m.count, from);
    const last = lowerBound(m.position, m.count, to + 1);
    const size = Math.max(2, Math.min(5, view.barSpacing() * 0.45)) * hr;
    ctx.fillStyle = color;
    ctx.strokeStyle = color;
    ctx.lineWidth = Math.max(1, 1.5 * hr);
    ctx.beginPath();
    let drawn = 0;
    for (let k = first; k < last; k++) {
      const px = view.x(m.position[k]), py = view.y(m.price[k]);
      if (px === null || py === null) continue;
      const cx = px * hr, top = m.kind[k] > 0;
      const cy = py * vr + (top ? -1 : 1) * (size + 3 * vr);
      if (shape === 'triangle') {
        const tip = top ? cy + size : cy - size, base = top ? cy - size * 0.6 : cy + size * 0.6;
        ctx.moveTo(cx, tip); ctx.lineTo(cx - size, base); ctx.lineTo(cx + size, base); ctx.closePath();
      } else if (shape === 'circle') {
        ctx.moveTo(cx + size, py * vr); ctx.arc(cx, py * vr, size, 0, 2 * Math.PI);
      } else if (shape === 'ring') {
        const r = size * 1.3, ry = cy + (top ? -1 : 1) * size;
        ctx.moveTo(cx + r, ry); ctx.arc(cx, ry, r, 0, 2 * Math.PI);
      } else {
        ctx.moveTo(cx - size, cy - size); ctx.lineTo(cx + size, cy + size);
        ctx.moveTo(cx + size, cy - size); ctx.lineTo(cx - size, cy + size);
      }
      drawn++;
    }
    if (shape === 'triangle') ctx.fill(); else ctx.stroke();
    return drawn;
  };
}

// The two legs a trading point was judged on, as shaded spans of their bars
// with their strengths written at the top; `legs()` gives
// [{from, to, strength, name}] (empty: nothing highlighted).
function legsPainter(view, legs, fill, edge) {
  return (scope, from, to) => {
    const ctx = scope.context, hr = scope.horizontalPixelRatio, vr = scope.verticalPixelRatio;
    let drawn = 0;
    const half = view.barSpacing() / 2;
    ctx.font = Math.round(11 * vr) + 'px ' + getComputedStyle(document.documentElement).getPropertyValue('--qorb-font');
    ctx.textBaseline = 'top';
    for (const leg of legs()) {
      if (leg.to < from || leg.from > to) continue;
      const x0 = view.x(Math.max(leg.from, from)), x1 = view.x(Math.min(leg.to, to));
      if (x0 === null || x1 === null) continue;
      const left = Math.round((x0 - half) * hr), right = Math.round((x1 + half) * hr);
      ctx.fillStyle = fill;
      ctx.fillRect(left, 0, Math.max(1, right - left), scope.bitmapSize.height);
      ctx.fillStyle = edge;
      ctx.fillText(leg.name + ': ' + leg.strength.toPrecision(4), left + 3 * hr, 4 * vr + drawn * 14 * vr);
      drawn++;
    }
    return drawn;
  };
}

// A veil over the bars after bar `after()` (none: null), in the page's
// background colour: the bars the replay has not reached yet.
function veilPainter(view, after, color) {
  return (scope) => {
    const k = after();
    if (k === null) return 0;
    const x = view.x(k);
    if (x === null) return 0;
    const width = scope.bitmapSize.width;
    const left = Math.max(0, Math.round((x + view.barSpacing() / 2) * scope.horizontalPixelRatio));
    if (left >= width) return 0;
    scope.context.fillStyle = color;
    scope.context.fillRect(left, 0, width - left, scope.bitmapSize.height);
    return 1;
  };
}

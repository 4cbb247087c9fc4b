// Shared by the page and real-window tests: the focus ring of the focused control, checked in the
// page. Returns a list of problem texts, empty when the ring is there and whole.
// Its outline must be at least 2 px wide and lie inside every ancestor that clips.
export const RING_PROBLEMS = `(() => {
  const problems = [];
  const el = document.activeElement;
  const label = el.id || el.getAttribute('data-copy') || el.getAttribute('data-cancel') || el.className;
  const cs = getComputedStyle(el);
  const width = parseFloat(cs.outlineWidth) || 0;
  if (cs.outlineStyle === 'none' || width < 2) return [label + ': no ring'];
  const grow = parseFloat(cs.outlineOffset) + width;
  const r = el.getBoundingClientRect();
  const ring = { left: r.left - grow, right: r.right + grow, top: r.top - grow, bottom: r.bottom + grow };
  for (let a = el.parentElement; a; a = a.parentElement) {
    const s = getComputedStyle(a);
    const clips = s.overflowX !== 'visible' || s.overflowY !== 'visible' || /paint|strict|content/.test(s.contain);
    if (!clips || a === document.body || a === document.documentElement) continue;
    const b = a.getBoundingClientRect();
    const inner = { left: b.left + a.clientLeft, top: b.top + a.clientTop };
    inner.right = inner.left + a.clientWidth;
    inner.bottom = inner.top + a.clientHeight;
    const e = 0.5;
    if (ring.left < inner.left - e || ring.right > inner.right + e || ring.top < inner.top - e || ring.bottom > inner.bottom + e) {
      problems.push(label + ': ring cut by ' + (a.id || a.className || a.tagName));
      break;
    }
  }
  return problems;
})()`;

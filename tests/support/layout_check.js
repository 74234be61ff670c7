// The layout check of the GUI tests and the screenshot tour: prepended to a page script, it
// defines `layoutOffenders()`, which answers every visible element of the page it runs in that
// a person would see drawn wrong, as {kind, id, classes, text, other?}:
// - "overflow": the element reaches beyond the window, or a control is partly cut off by an
//   ancestor that hides its overflow instead of scrolling;
// - "sideways": the element is scrolled sideways, or shows a horizontal scroll bar;
// - "cut": an interactive control whose text is cut, without both an ellipsis and a title
//   holding the whole text (a placeholder wider than its field counts too);
// - "broken-word": a word of a control's label runs across two lines;
// - "overlap": two visible interactive controls overlap where a person sees them (a pop-up
//   laid over the page is not counted).
// Controls are buttons, links, form fields and elements with a control's role.
const layoutOffenders = (() => {
  const CONTROL =
    "button, a[href], input:not([type=hidden]), select, textarea, summary, label.pill, " +
    "[role=button], [role=tab], [role=menuitem], [role=option], [role=link], [role=checkbox], " +
    "[role=radio], [role=switch], [role=slider]";
  const FIELD = "input, textarea, select";
  // Labels longer than this are running text, which may wrap anywhere (as Japanese does).
  const LABEL_MAX = 30;
  const SLACK = 1;

  const styleOf = (el) => getComputedStyle(el);
  const words = (() => {
    const segmenters = new Map();
    return (text, lang) => {
      if (typeof Intl.Segmenter !== "function") return text.split(/\s+/).filter(Boolean);
      if (!segmenters.has(lang)) segmenters.set(lang, new Intl.Segmenter(lang, {granularity: "word"}));
      return Array.from(segmenters.get(lang).segment(text), (s) => s);
    };
  })();
  const clean = (text) => (text || "").replace(/\s+/g, " ").trim();
  const describe = (el) => ({
    id: el.id || "",
    classes: typeof el.className === "string" ? el.className : el.getAttribute("class") || "",
    tag: el.tagName.toLowerCase(),
    text: clean(el.textContent || el.placeholder || el.getAttribute("aria-label")).slice(0, 80),
  });

  // The part of the element a person can see: its box cut by every clipping ancestor short of
  // the root and the body, whose edges are the window's.
  function clippers(el) {
    const list = [];
    if (styleOf(el).position === "fixed") return list;
    for (let a = el.parentElement; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
      const s = styleOf(a);
      if (s.overflowX !== "visible" || s.overflowY !== "visible") list.push([a, s]);
      if (s.position === "fixed") break;
    }
    return list;
  }
  function clipOf(el) {
    const r = el.getBoundingClientRect();
    let box = {left: r.left, top: r.top, right: r.right, bottom: r.bottom};
    for (const [a, s] of clippers(el)) {
      const ar = a.getBoundingClientRect();
      if (s.overflowX !== "visible") box = {...box, left: Math.max(box.left, ar.left), right: Math.min(box.right, ar.right)};
      if (s.overflowY !== "visible") box = {...box, top: Math.max(box.top, ar.top), bottom: Math.min(box.bottom, ar.bottom)};
    }
    return box;
  }
  const inWindow = (b) => ({
    left: Math.max(b.left, 0), top: Math.max(b.top, 0),
    right: Math.min(b.right, innerWidth), bottom: Math.min(b.bottom, innerHeight),
  });
  const area = (b) => (b.right - b.left > SLACK && b.bottom - b.top > SLACK);

  // Drawn somewhere (maybe scrolled or cut out of sight), and seen when inside the window.
  function rendered(el) {
    if (el.getClientRects().length === 0) return false;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    if (styleOf(el).visibility !== "visible") return false;
    for (let a = el; a; a = a.parentElement) if (Number(styleOf(a).opacity) === 0) return false;
    return true;
  }
  const shown = (el) => rendered(el) && area(inWindow(clipOf(el)));

  // Whether a person sees the element at the point: it, or something inside it, is on top.
  function onTop(el, x, y) {
    const hit = document.elementFromPoint(x, y);
    return hit !== null && (hit === el || el.contains(hit));
  }
  function seenAnywhere(el, box) {
    const xs = [box.left + 2, (box.left + box.right) / 2, box.right - 2];
    const ys = [box.top + 2, (box.top + box.bottom) / 2, box.bottom - 2];
    return xs.some((x) => ys.some((y) => onTop(el, x, y)));
  }

  const beyondWindow = (b) =>
    b.left < -SLACK || b.top < -SLACK || b.right > innerWidth + SLACK || b.bottom > innerHeight + SLACK;

  // A control partly or wholly cut off by an ancestor that hides its overflow instead of
  // scrolling (nearer than any that scrolls): a person cannot reach what is cut.
  function cutOff(el) {
    const r = el.getBoundingClientRect();
    const scrolls = (v) => v === "auto" || v === "scroll";
    let x = true, y = true;
    for (const [a, s] of clippers(el)) {
      const ar = a.getBoundingClientRect();
      if (x && !scrolls(s.overflowX) && s.overflowX !== "visible" &&
          (r.left < ar.left - SLACK || r.right > ar.right + SLACK)) return true;
      if (y && !scrolls(s.overflowY) && s.overflowY !== "visible" &&
          (r.top < ar.top - SLACK || r.bottom > ar.bottom + SLACK)) return true;
      if (scrolls(s.overflowX)) x = false;
      if (scrolls(s.overflowY)) y = false;
      if (!x && !y) return false;
    }
    return false;
  }

  function sideways(el) {
    if (el.matches(FIELD)) return false;
    if (el.scrollLeft !== 0) return true;
    const s = styleOf(el);
    const bar = s.overflowX === "scroll" || s.overflowX === "auto";
    return bar && el.scrollWidth > el.clientWidth + SLACK;
  }

  function placeholderCut(el) {
    if (!el.matches("input") || el.value !== "" || !el.placeholder) return false;
    const s = styleOf(el);
    const canvas = placeholderCut.canvas || (placeholderCut.canvas = document.createElement("canvas"));
    const ctx = canvas.getContext("2d");
    ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    return ctx.measureText(el.placeholder).width > room + SLACK;
  }

  // The control, or an element inside it, cuts its text; an ellipsis with the whole text in the
  // control's title is the accepted way to do so.
  function textCut(el) {
    if (el.matches("textarea, select")) return false;
    if (placeholderCut(el)) return !(styleOf(el).textOverflow === "ellipsis" && el.title === el.placeholder);
    const whole = clean(el.textContent);
    if (whole === "") return false;
    for (const part of [el, ...el.querySelectorAll("*")]) {
      if (part instanceof SVGElement) continue;
      const s = styleOf(part);
      const cutX = s.overflowX !== "visible" && part.scrollWidth > part.clientWidth + SLACK;
      const cutY = s.overflowY !== "visible" && part.scrollHeight > part.clientHeight + SLACK + 1 &&
        part.clientHeight > 0;
      if (!cutX && !cutY) continue;
      const marked = s.textOverflow === "ellipsis" || s.webkitLineClamp !== "none" && s.webkitLineClamp !== "";
      const titled = [part, el].some((t) => clean(t.title).includes(clean(part.textContent)) && clean(t.title) !== "");
      if (!(marked && titled)) return true;
    }
    return false;
  }

  // A word of a short label whose pieces sit on more than one line.
  function brokenWord(el) {
    if (el.matches(FIELD)) return false;
    const text = clean(el.textContent);
    if (text === "" || text.length > LABEL_MAX) return false;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const lang = (node.parentElement.closest("[lang]") || document.documentElement).lang || "ja";
      for (const seg of words(node.data, lang)) {
        const word = typeof seg === "string" ? seg : seg.segment;
        if (typeof seg !== "string" && !seg.isWordLike) continue;
        if (word.trim().length < 2) continue;
        const index = typeof seg === "string" ? node.data.indexOf(word) : seg.index;
        const range = document.createRange();
        range.setStart(node, index);
        range.setEnd(node, index + word.length);
        const tops = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top)));
        const lines = [...tops].sort((a, b) => a - b);
        if (lines.length > 1 && lines[lines.length - 1] - lines[0] > 2) return true;
      }
    }
    return false;
  }

  // The pop-up (a positioned dialog, menu or list box) the element lies in, if any: laid over
  // the page on purpose.
  function popupOf(el) {
    for (let a = el; a; a = a.parentElement) {
      if (/^(dialog|menu|listbox)$/.test(a.getAttribute("role") || "") &&
          (styleOf(a).position === "absolute" || styleOf(a).position === "fixed")) return a;
    }
    return null;
  }

  return function layoutOffenders() {
    const out = [];
    const add = (kind, el, other) => out.push({kind, ...describe(el), ...(other ? {other: describe(other)} : {})});
    const all = [document.documentElement, document.body, ...document.body.querySelectorAll("*")]
      .filter((el) => !(el instanceof SVGElement && !(el instanceof SVGSVGElement)));
    const visible = new Set(all.filter(shown));
    for (const el of all) {
      if ((visible.has(el) || el === document.documentElement) && sideways(el)) add("sideways", el);
    }
    // The outermost element of each run that reaches beyond the window.
    const beyond = (el) => visible.has(el) && beyondWindow(clipOf(el));
    for (const el of visible) {
      if (beyond(el) && !(el.parentElement && beyond(el.parentElement))) add("overflow", el);
    }
    for (const el of all) {
      if (el.matches(CONTROL) && !beyond(el) && rendered(el) && cutOff(el)) add("overflow", el);
    }
    const controls = [...visible].filter((el) => el.matches(CONTROL));
    for (const el of controls) {
      if (textCut(el)) add("cut", el);
      if (brokenWord(el)) add("broken-word", el);
    }
    const boxes = controls.map((el) => [el, inWindow(clipOf(el))]);
    for (let i = 0; i < boxes.length; i++) {
      const [a, ab] = boxes[i];
      for (let j = i + 1; j < boxes.length; j++) {
        const [b, bb] = boxes[j];
        if (a.contains(b) || b.contains(a)) continue;
        const meet = {
          left: Math.max(ab.left, bb.left), top: Math.max(ab.top, bb.top),
          right: Math.min(ab.right, bb.right), bottom: Math.min(ab.bottom, bb.bottom),
        };
        if (!area(meet)) continue;
        // Seen where they meet, and neither wholly under something else (a dialog over the page).
        const x = (meet.left + meet.right) / 2, y = (meet.top + meet.bottom) / 2;
        if (!onTop(a, x, y) && !onTop(b, x, y)) continue;
        const pa = popupOf(a), pb = popupOf(b);
        if (pa !== pb && ((pa && onTop(pa, x, y)) || (pb && onTop(pb, x, y)))) continue;
        if (seenAnywhere(a, ab) && seenAnywhere(b, bb)) add("overlap", a, b);
      }
    }
    return out;
  };
})();

// The sentence row under a still pointer, kept in step as the list scrolls beneath it. The web
// view moves its hover state only some time after a scroll ends, so the row tools would stay on
// the row that scrolled away and miss the one that came under the pointer.
const POINTED = "is-pointed";

export function followPointerOverRows(list: HTMLElement): void {
  let at: { x: number; y: number } | null = null;
  let pointed: Element | null = null;
  let frame = 0;
  const update = (): void => {
    frame = 0;
    const hit = at === null ? null : document.elementFromPoint(at.x, at.y);
    const row = hit !== null && list.contains(hit) ? hit.closest(".audio-transcript-row") : null;
    if (row === pointed) return;
    pointed?.classList.remove(POINTED);
    row?.classList.add(POINTED);
    pointed = row;
  };
  list.addEventListener(
    "pointermove",
    (event) => {
      if (event.pointerType === "touch") return;
      at = { x: event.clientX, y: event.clientY };
      update();
    },
    { passive: true },
  );
  list.addEventListener("pointerleave", () => {
    at = null;
    update();
  });
  // After the rows the scroll brings in are drawn.
  list.addEventListener(
    "scroll",
    () => {
      if (frame === 0 && at !== null) frame = requestAnimationFrame(update);
    },
    { passive: true },
  );
}

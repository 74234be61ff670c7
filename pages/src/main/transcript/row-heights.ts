// The heights of a long list's rows when only those near the view are drawn: a row measured once
// keeps its height; the others count as the average of those measured (a first guess until one
// is). The offsets down the list follow from them, and the rows to draw from the scroll offset.
export class RowHeights {
  private readonly heights: Float64Array;
  private readonly measured: Uint8Array;
  private readonly offsets: Float64Array;
  private measuredSum = 0;
  private measuredCount = 0;
  private stale = true;

  constructor(
    readonly count: number,
    private readonly guess: number,
  ) {
    this.heights = new Float64Array(count);
    this.measured = new Uint8Array(count);
    this.offsets = new Float64Array(count + 1);
  }

  estimate(): number {
    return this.measuredCount > 0 ? this.measuredSum / this.measuredCount : this.guess;
  }

  measure(i: number, height: number): void {
    if (i < 0 || i >= this.count || !Number.isFinite(height) || height < 0) return;
    if (this.measured[i] === 1) {
      if (this.heights[i] === height) return;
      this.measuredSum -= this.heights[i] ?? 0;
    } else {
      this.measured[i] = 1;
      this.measuredCount++;
    }
    this.heights[i] = height;
    this.measuredSum += height;
    this.stale = true;
  }

  // The offset of row i's top from the top of the first row; top(count) is the whole height.
  top(i: number): number {
    this.refresh();
    return this.offsets[Math.max(0, Math.min(this.count, i))] ?? 0;
  }

  total(): number {
    return this.top(this.count);
  }

  // The row at offset y: the last one whose top is at or above it (the first above the list,
  // the last below it); -1 for an empty list.
  indexAt(y: number): number {
    this.refresh();
    let lo = 0;
    let hi = this.count - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if ((this.offsets[mid] ?? 0) <= y) lo = mid;
      else hi = mid - 1;
    }
    return hi;
  }

  // The rows that touch the view from scrollTop, `view` high, widened by `margin` above and below.
  range(scrollTop: number, view: number, margin: number): { first: number; end: number } {
    if (this.count === 0) return { first: 0, end: 0 };
    const first = this.indexAt(scrollTop - margin);
    const last = this.indexAt(scrollTop + Math.max(0, view) + margin);
    return { first, end: last + 1 };
  }

  private refresh(): void {
    if (!this.stale) return;
    const estimate = this.estimate();
    let at = 0;
    for (let i = 0; i < this.count; i++) {
      this.offsets[i] = at;
      at += this.measured[i] === 1 ? (this.heights[i] ?? 0) : estimate;
    }
    this.offsets[this.count] = at;
    this.stale = false;
  }
}

// Addresses of local files for the media and picture elements. WebKit keeps a decoded picture per
// address while the page lives, so a file the page has written over is asked for under an address
// of its own from then on (the file server reads only the path).
import { convertFileSrc } from "../../i18n.ts";

const rewrites = new Map<string, number>();
// What keeps something read from a file (a thumbnail, a pixel size) and must forget it then.
const forgetters = new Set<(path: string) => void>();

export function noteFileRewritten(path: string): void {
  rewrites.set(path, (rewrites.get(path) ?? 0) + 1);
  for (const forget of forgetters) forget(path);
}

export function onFileRewritten(forget: (path: string) => void): void {
  forgetters.add(forget);
}

export function fileSrc(path: string): string {
  const src = convertFileSrc(path);
  const n = rewrites.get(path);
  return n === undefined ? src : `${src}?v=${n}`;
}

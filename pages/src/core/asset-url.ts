// Turns a local path into the URL under which the shell serves granted files: the endpoint's
// base, then the whole path as one URL component (every "/" encoded).
export const PLAIN_BROWSER_ASSET_BASE = "asset://localhost/";

export function assetUrl(base: string, path: string): string {
  const prefix = base.endsWith("/") ? base : `${base}/`;
  return prefix + encodeURIComponent(path);
}

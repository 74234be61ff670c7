// The page's current video id and title, read from its address and its player.

export function videoIdFromPage(pathname: string, search: string): string {
  const segments = pathname.split("/");
  const first = segments[1];
  if (first === "shorts" || first === "live") return segments[2] ?? "";
  if (pathname === "/watch") return new URLSearchParams(search).get("v") ?? "";
  return "";
}

// The player's own title when it has one, else the document title without the site's suffix.
export function titleFromPage(playerTitle: unknown, documentTitle: string): string {
  if (typeof playerTitle === "string" && playerTitle !== "") return playerTitle;
  return documentTitle.replace(/\s*-\s*youtube\s*$/i, "").trim();
}

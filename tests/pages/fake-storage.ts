// A Storage stand-in for page modules run under node; `failing` makes every call throw.
export class FakeStorage {
  readonly items = new Map<string, string>();
  failing = false;
  getItem(key: string): string | null {
    if (this.failing) throw new Error("storage unavailable");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failing) throw new Error("storage unavailable");
    this.items.set(key, String(value));
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

// Installs a fresh storage (and optionally a browser language) on the global object.
export function installGlobals(language?: string): FakeStorage {
  const storage = new FakeStorage();
  Object.defineProperty(globalThis, "localStorage", { value: storage, configurable: true, writable: true });
  Object.defineProperty(globalThis, "navigator", {
    value: { language: language ?? "", userAgent: "" },
    configurable: true,
    writable: true,
  });
  return storage;
}

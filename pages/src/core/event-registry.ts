// Event handlers of one page, by event name. The registry tells its owner when a name gains its
// first handler or loses its last one, so the shell only delivers what the page listens to.
export interface AppEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: AppEvent<T>) => void;

export class EventRegistry {
  private readonly handlers = new Map<string, Map<number, EventHandler>>();
  private nextId = 1;

  // A handler's failure is reported apart (by default as an uncaught error) so the others run.
  constructor(
    private readonly reportError: (error: unknown) => void = (error) =>
      queueMicrotask(() => {
        throw error;
      }),
  ) {}

  // Answers the handler's id and whether it is the first for that name.
  add(name: string, handler: EventHandler): { id: number; first: boolean } {
    let byId = this.handlers.get(name);
    const first = byId === undefined;
    if (byId === undefined) {
      byId = new Map();
      this.handlers.set(name, byId);
    }
    const id = this.nextId++;
    byId.set(id, handler);
    return { id, first };
  }

  // Answers whether the name lost its last handler.
  remove(name: string, id: number): boolean {
    const byId = this.handlers.get(name);
    if (byId === undefined || !byId.delete(id)) return false;
    if (byId.size > 0) return false;
    this.handlers.delete(name);
    return true;
  }

  names(): string[] {
    return [...this.handlers.keys()];
  }

  // Calls every handler of the name with the parsed payload; a failing handler does not stop the
  // others. A payload that is not JSON is handed over as text.
  deliver(name: string, payloadText: string): number {
    const byId = this.handlers.get(name);
    if (byId === undefined) return 0;
    let payload: unknown;
    try {
      payload = JSON.parse(payloadText);
    } catch {
      payload = payloadText;
    }
    let called = 0;
    for (const handler of [...byId.values()]) {
      called++;
      try {
        handler({ event: name, payload });
      } catch (error) {
        this.reportError(error);
      }
    }
    return called;
  }
}

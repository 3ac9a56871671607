import type { Bridge, BridgeEvent } from '../commands';

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

type Responder = (args: Record<string, unknown>) => unknown;

export interface Held {
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (failure: unknown) => void;
}

// Stands in for the shell: records every call with its arguments and answers from the test's script.
// A name without a script is refused the way the shell refuses an unknown command.
export class FakeBridge implements Bridge {
  readonly calls: Call[] = [];
  readonly unlistened: string[] = [];
  private readonly responders = new Map<string, Responder>();
  private readonly held = new Map<string, Held[]>();
  private readonly handlers = new Map<string, Set<(event: BridgeEvent) => void>>();

  constructor() {
    this.answer('updater.check', null);
    this.answer('clear_session', null);
    this.answer('cancel_process', null);
    this.answer('app_version', '0.1.2');
  }

  // Each call gets a fresh copy, as a real answer is parsed anew from JSON every time.
  answer(name: string, value: unknown): this {
    this.responders.set(name, () => structuredClone(value));
    return this;
  }

  answerWith(name: string, responder: Responder): this {
    this.responders.set(name, responder);
    return this;
  }

  fail(name: string, failure: unknown): this {
    this.responders.set(name, () => Promise.reject(failure));
    return this;
  }

  // Every later call of `name` waits until the test settles it through `pending(name)`.
  hold(name: string): this {
    this.responders.set(
      name,
      (args) =>
        new Promise((resolve, reject) => {
          const list = this.held.get(name) ?? [];
          list.push({ args, resolve, reject });
          this.held.set(name, list);
        }),
    );
    return this;
  }

  pending(name: string): Held[] {
    return this.held.get(name) ?? [];
  }

  invoke(name: string, args: object = {}): Promise<unknown> {
    const record = args as Record<string, unknown>;
    this.calls.push({ name, args: record });
    const responder = this.responders.get(name);
    if (responder === undefined) return Promise.reject(`Command ${name} not found`);
    try {
      return Promise.resolve(responder(record));
    } catch (failure) {
      return Promise.reject(failure);
    }
  }

  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void> {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return Promise.resolve(() => {
      set.delete(handler);
      this.unlistened.push(event);
    });
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler({ event, payload });
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  namesCalled(): string[] {
    return this.calls.map((call) => call.name);
  }

  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }
}

export function installFakeBridge(): FakeBridge {
  const bridge = new FakeBridge();
  window.corvane = bridge;
  return bridge;
}

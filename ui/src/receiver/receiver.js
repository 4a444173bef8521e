// The page's event receiver. The shell injects this file before any script
// of the page runs (it is compiled into the program from here), so events
// that arrive before anyone listens wait in a queue; `listen` hands those
// over first, in order. A name nobody listens to keeps at most 256 events:
// the oldest go, and the page's console says so once per name.
((window) => {
  const LIMIT = 256;
  const box = (window.__tolvar_events ??= { queue: [] });
  const listeners = new Map();
  const warned = new Set();
  const call = (handler, payload) => {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  };
  const hold = (event) => {
    box.queue.push(event);
    let count = 0;
    for (const waiting of box.queue) if (waiting.name === event.name) count += 1;
    if (count <= LIMIT) return;
    const oldest = box.queue.findIndex((waiting) => waiting.name === event.name);
    box.queue.splice(oldest, 1);
    if (!warned.has(event.name)) {
      warned.add(event.name);
      console.warn(`events: more than ${LIMIT} "${event.name}" events wait for a listener; the oldest are dropped`);
    }
  };
  box.deliver = (event) => {
    const handlers = listeners.get(event.name);
    if (handlers && handlers.size > 0) {
      for (const handler of [...handlers]) call(handler, event.payload);
    } else {
      hold(event);
    }
  };
  box.listen = (name, handler) => {
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = new Set()));
    handlers.add(handler);
    const waiting = box.queue.filter((event) => event.name === name);
    box.queue = box.queue.filter((event) => event.name !== name);
    for (const event of waiting) call(handler, event.payload);
    return () => handlers.delete(handler);
  };
  // Events delivered before this ran (none, as a rule) pass the same limit.
  const early = box.queue;
  box.queue = [];
  for (const event of early) hold(event);
})(window);

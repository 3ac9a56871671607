// The page's side of the bridge, injected into the top frame before any page script runs. The message
// handler is captured here, so a page script that replaces window.webkit cannot redirect the calls.
(() => {
  'use strict';
  if (window.corvane) return;
  const handler = window.webkit.messageHandlers.corvane;
  const post = handler.postMessage.bind(handler);

  // A failed call rejects with the message text itself, so String(error) shows it unchanged.
  const invoke = (name, args = {}) =>
    post({ name: String(name), args: args ?? {} }).catch((error) => {
      throw error instanceof Error ? error.message : String(error);
    });

  const listeners = new Map();
  const listen = async (event, handler) => {
    const listener = await invoke('event.listen', { event: String(event) });
    listeners.set(listener, { event: String(event), handler });
    return () => {
      if (!listeners.delete(listener)) return Promise.resolve(null);
      return invoke('event.unlisten', { event: String(event), listener });
    };
  };
  const deliver = (batch) => {
    for (const { event, payload } of batch) {
      for (const entry of [...listeners.values()]) {
        if (entry.event !== event) continue;
        try {
          entry.handler({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  };
  Object.defineProperty(window, 'corvane', {
    value: Object.freeze({ invoke, listen, __deliver: deliver }),
    writable: false,
    configurable: false,
  });

  window.alert = (text) => {
    invoke('dialog.message', { message: String(text ?? '') }).catch((error) => console.error(error));
  };
  window.confirm = (text) => invoke('dialog.confirm', { message: String(text ?? '') });

  // Links that ask for a new window, or are clicked with Ctrl or Shift, go to the system's program.
  // Registered on window in the bubbling phase, so the page's own handlers have had their turn.
  const linkSchemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!(link instanceof HTMLAnchorElement) || !link.hasAttribute('href')) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!linkSchemes.includes(url.protocol)) return;
    event.preventDefault();
    invoke('opener.open', { url: url.href }).catch((error) => console.error(error));
  });
})();

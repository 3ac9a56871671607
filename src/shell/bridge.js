// The page's side of the bridge, injected into the top frame before any page script runs. The message
// handler is captured here, so a page script that replaces window.webkit cannot redirect the calls.
(() => {
  'use strict';
  if (window.corvane) return;
  const handler = window.webkit.messageHandlers.corvane;
  const post = handler.postMessage.bind(handler);
  // The shell writes a new token into this script for every page. Frames share the message handler but
  // never see this script, so their calls come without it and the shell refuses them.
  const token = '@CORVANE_PAGE_TOKEN@';

  // WebKit drops a message nested too deep to carry and the call would never answer, so the depth is
  // bounded here, counted as the shell counts it: the message object is the first level.
  const maxNesting = 64;
  const keysOf = Object.keys;
  const tooDeep = (args) => {
    const pending = [[args, 2]];
    while (pending.length > 0) {
      const [value, depth] = pending.pop();
      if (value === null || typeof value !== 'object') continue;
      if (depth > maxNesting) return true;
      for (const key of keysOf(value)) pending.push([value[key], depth + 1]);
    }
    return false;
  };

  // A failed call rejects with the message text itself, so String(error) shows it unchanged.
  const invoke = (name, args = {}) => {
    const sent = args ?? {};
    if (tooDeep(sent)) {
      return Promise.reject(`A call's arguments may nest at most ${maxNesting} levels deep`);
    }
    return post({ name: String(name), args: sent, token }).catch((error) => {
      throw error instanceof Error ? error.message : String(error);
    });
  };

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

// The page's side of the command and event bridge, injected at document start into the top
// frame of the application's own pages (shell/ipc.cpp, bridge_script()). The same script speaks
// to both web views: WebKitGTK's script message handler of the given name when the page has
// one, else WebView2's window.chrome.webview; both take the command as one JSON string, and
// both shells answer by evaluating a call of __NIMBREL_IPC_DELIVER__. Before injecting it the
// shell writes the message handler's name and this process's bridge token, as JSON strings, in
// place of the two placeholders below. An empty token means that the script goes into more
// documents than the application's top one (WebView2 offers it to every frame of every
// origin): the script then asks the shell for the token, which answers the application's top
// document alone, and holds the commands back until the answer. Comment lines at the top of
// this file are left out of the program.
// The placeholders are not JavaScript: the formatter must leave this file as it is written.
// clang-format off
(function () {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__NIMBREL_IPC__")) return;
  // The channel is taken once, now: a page script that later replaces window.webkit or
  // window.chrome.webview cannot redirect the commands (and the token in them).
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@HANDLER@];
  if (!channel || typeof channel.postMessage !== "function") {
    channel = window.chrome && window.chrome.webview;
    if (!channel || typeof channel.postMessage !== "function") return;
  }
  var post = channel.postMessage.bind(channel);
  var token = @TOKEN@;
  // Commands waiting for the token, as their message text without it.
  var waiting = token ? null : [];
  if (!token) {
    if (typeof channel.addEventListener !== "function") return;
    var listen = channel.addEventListener.bind(channel);
    var unlisten = channel.removeEventListener.bind(channel);
    var answerPrefix = "__NIMBREL_IPC_TOKEN__=";
    var receiveToken = function (event) {
      var data = event && event.data;
      if (typeof data !== "string" || data.indexOf(answerPrefix) !== 0) return;
      unlisten("message", receiveToken);
      token = data.slice(answerPrefix.length);
      var held = waiting;
      waiting = null;
      for (var i = 0; i < held.length; i++) post(withToken(held[i]));
    };
    listen("message", receiveToken);
    post("__NIMBREL_IPC_TOKEN__?");
  }
  // The token goes first into a message whose other fields are already JSON text.
  function withToken(body) {
    return "{\"t\":" + JSON.stringify(token) + "," + body.slice(1);
  }
  function send(body) {
    if (waiting) {
      waiting.push(body);
    } else {
      post(withToken(body));
    }
  }
  var random = new Uint32Array(2);
  window.crypto.getRandomValues(random);
  var documentId = random[0].toString(16) + "-" + random[1].toString(16);
  var callbacks = new Map();
  var nextCallback = 1 + (random[0] % 1000) * 1000;
  var listeners = new Map();

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function unregisterListener(event, eventId) {
    var key = String(event) + "\u0000" + String(eventId);
    var callback = listeners.get(key);
    if (callback !== undefined) {
      listeners.delete(key);
      callbacks.delete(callback);
    }
  }
  function call(id, value) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var rejectId = 0;
      var resolveId = transformCallback(function (value) {
        callbacks.delete(rejectId);
        resolve(value);
      }, true);
      rejectId = transformCallback(function (error) {
        callbacks.delete(resolveId);
        reject(error);
      }, true);
      var message;
      try {
        message = JSON.stringify({
          d: documentId,
          c: String(cmd),
          a: args === undefined || args === null ? {} : args,
          r: resolveId,
          e: rejectId
        });
      } catch (error) {
        callbacks.delete(resolveId);
        callbacks.delete(rejectId);
        reject(String(error && error.message ? error.message : error));
        return;
      }
      if (String(cmd) === "plugin:event|listen" && args && typeof args.handler === "number") {
        var handler = args.handler;
        var event = String(args.event);
        callbacks.set(resolveId, { once: true, fn: function (eventId) {
          callbacks.delete(rejectId);
          listeners.set(event + "\u0000" + String(eventId), handler);
          resolve(eventId);
        } });
      }
      send(message);
    });
  }
  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var item = batch[i];
      if (item.d !== documentId) continue;
      try {
        if (item.e === undefined) {
          call(item.c, item.v);
        } else {
          for (var j = 0; j < item.l.length; j++) {
            call(item.l[j][0], { event: item.e, id: item.l[j][1], payload: item.p });
          }
        }
      } catch (error) {
        setTimeout(function () { throw error; }, 0);
      }
    }
  }
  Object.defineProperty(window, "__NIMBREL_IPC__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      unregisterListener: unregisterListener
    }),
    writable: false, enumerable: false, configurable: false
  });
  Object.defineProperty(window, "__NIMBREL_IPC_DELIVER__", {
    value: deliver, writable: false, enumerable: false, configurable: false
  });
})();

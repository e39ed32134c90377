// The page's one websocket to the monitor: it keeps the connection up, and after every
// reconnect it subscribes again to what the page wants, so the fresh replies replace whatever
// was missed while the connection was down.

import { Backoff } from "/model.js";

/** Close codes the page explains to the person in front of it. */
const closeReasons = new Map([
  [1001, "The monitor is shutting down."],
  [1006, "The connection to the monitor was lost."],
  [1008, "The monitor closed the connection because the page could not keep up."],
  [1011, "The monitor closed the connection after an internal error."],
]);

/**
 * A reconnecting subscription client. `wanted` is the set of channels to hold; every message
 * goes to `onMessage`, every change of the connection to `onStatus` with
 * {state: "connecting" | "open" | "waiting", reason?, retryAt?}.
 */
export class MonitorChannel {
  constructor({ url, onMessage, onStatus }) {
    this.url = url;
    this.onMessage = onMessage;
    this.onStatus = onStatus;
    this.wanted = new Set();
    this.backoff = new Backoff();
    this.socket = null;
    this.retryTimer = null;
    this.tagCount = 0;
    /** Tag to the channels its request asked for, so that an error can name them. */
    this.requests = new Map();
  }

  start() {
    this.#connect();
  }

  /** Holds `channel` from now on, and asks for its current content at once when connected. */
  subscribe(channel) {
    this.wanted.add(channel);
    this.#send("subscribe", [channel]);
  }

  /** Stops holding `channel`; the monitor stops pushing it. */
  unsubscribe(channel) {
    if (!this.wanted.delete(channel)) return;
    this.#send("unsubscribe", [channel]);
  }

  /** Reconnects now instead of waiting for the back-off to run out. */
  retryNow() {
    if (this.socket) return;
    clearTimeout(this.retryTimer);
    this.#connect();
  }

  /** The channels a tagged request asked for, or undefined for an unknown tag. */
  channelsOf(tag) {
    return this.requests.get(tag);
  }

  #connect() {
    this.retryTimer = null;
    this.onStatus({ state: "connecting" });
    let socket;
    try {
      socket = new WebSocket(this.url);
    } catch (error) {
      this.#scheduleRetry(String(error?.message ?? error));
      return;
    }
    this.socket = socket;
    socket.addEventListener("open", () => {
      this.onStatus({ state: "open" });
      if (this.wanted.size > 0) this.#send("subscribe", [...this.wanted]);
    });
    socket.addEventListener("message", (event) => {
      // A message the monitor sends is always one JSON text; anything else is ignored.
      if (typeof event.data !== "string") return;
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      // A reply proves the connection works; only then may the next loss retry quickly.
      this.backoff.reset();
      this.onMessage(message);
    });
    socket.addEventListener("close", (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.#scheduleRetry(closeReasons.get(event.code) ?? `The connection to the monitor closed (code ${event.code}).`);
    });
  }

  #scheduleRetry(reason) {
    const delay = this.backoff.next();
    this.onStatus({ state: "waiting", reason, retryAt: Date.now() + delay });
    this.retryTimer = setTimeout(() => this.#connect(), delay);
  }

  #send(type, channels) {
    if (this.socket?.readyState !== WebSocket.OPEN) return;
    const tag = `r${++this.tagCount}`;
    this.requests.set(tag, channels);
    // Only the latest requests can still be answered; older tags are forgotten.
    if (this.requests.size > 64) this.requests.delete(this.requests.keys().next().value);
    this.socket.send(JSON.stringify({ type, meta: { tag }, payload: { channels } }));
  }
}

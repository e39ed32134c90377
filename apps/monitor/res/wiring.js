// The editor of a system's wiring document. The monitor stores the text as it is given; the
// page keeps it JSON. Edits are never overwritten behind the user's back: a change made
// elsewhere while there are unsaved edits is offered, not applied.

import { byId } from "/dom.js";
import { describeWiringAnswer, wiringProblem } from "/model.js";

const wiringUrl = (slug) => `/${encodeURIComponent(slug)}/wiring`;
const requestTimeoutMs = 15000;

export class WiringEditor {
  constructor() {
    this.slug = null;
    /** The text the monitor holds, or null when it holds none. */
    this.stored = null;
    /** A stored text that arrived while the user had unsaved edits. */
    this.offered = undefined;
    this.busy = false;
    /** Unsaved edits of the systems not shown, by slug, until their system is shown again. */
    this.drafts = new Map();
    this.text = byId("wiring-text");
    this.badge = byId("wiring-badge");
    this.check = byId("wiring-check");
    this.status = byId("wiring-status");
    this.elsewhere = byId("wiring-elsewhere");
    this.confirm = byId("wiring-confirm");
    this.buttons = {
      save: byId("wiring-save"),
      format: byId("wiring-format"),
      revert: byId("wiring-revert"),
      reload: byId("wiring-reload"),
      remove: byId("wiring-delete"),
    };

    this.text.addEventListener("input", () => this.#refresh());
    this.text.addEventListener("keydown", (event) => {
      if ((event.ctrlKey || event.metaKey) && event.key === "s") {
        event.preventDefault();
        if (!this.buttons.save.disabled) this.save();
      }
    });
    this.buttons.save.addEventListener("click", () => this.save());
    this.buttons.format.addEventListener("click", () => this.#format());
    this.buttons.revert.addEventListener("click", () => {
      this.#say("");
      this.#replace(this.stored);
    });
    this.buttons.reload.addEventListener("click", () => this.reload());
    this.buttons.remove.addEventListener("click", () => {
      this.confirm.hidden = false;
      byId("wiring-confirm-no").focus();
    });
    byId("wiring-confirm-no").addEventListener("click", () => (this.confirm.hidden = true));
    byId("wiring-confirm-yes").addEventListener("click", () => this.remove());
    byId("wiring-take").addEventListener("click", () => this.#replace(this.offered));
    byId("wiring-keep").addEventListener("click", () => {
      this.offered = undefined;
      this.#refresh();
    });
  }

  /**
   * Shows the wiring of a system whose snapshot has just arrived. Unsaved edits of the system
   * shown before are kept aside and come back when that system is shown again.
   */
  open(slug, stored) {
    if (this.slug !== null && this.slug !== slug && this.#dirty()) this.drafts.set(this.slug, this.text.value);
    this.slug = slug;
    this.stored = stored;
    this.confirm.hidden = true;
    this.#say("");
    this.#replace(stored);
    const draft = this.drafts.get(slug);
    if (draft === undefined) return;
    this.drafts.delete(slug);
    this.text.value = draft;
    this.#say("Your unsaved edit of this wiring is back.");
    this.#refresh();
  }

  /** True while an edit of any system has not been saved. */
  hasUnsavedEdits() {
    return this.drafts.size > 0 || (this.slug !== null && this.#dirty());
  }

  /** The monitor reports the stored text (a snapshot after a reconnect, or a push). */
  storedChanged(stored, { fromElsewhere = true } = {}) {
    const before = this.stored;
    this.stored = stored;
    if (!this.#dirty(before)) {
      this.#replace(stored);
      if (fromElsewhere && !this.busy && before !== stored) this.#say("The wiring was changed by another user; this is the new version.");
      return;
    }
    // The user's edit is what was just stored (their own save, seen through the push).
    if (this.text.value === (stored ?? "")) this.offered = undefined;
    else this.offered = stored;
    this.#refresh();
  }

  async save() {
    const text = this.text.value;
    const problem = wiringProblem(text);
    if (problem) {
      this.#say(`Not saved: ${problem}`, false);
      return;
    }
    const answer = await this.#request("save", "POST", text);
    if (answer?.ok) this.storedChanged(text, { fromElsewhere: false });
  }

  async remove() {
    this.confirm.hidden = true;
    const answer = await this.#request("delete", "DELETE");
    if (!answer?.ok) return;
    this.stored = null;
    this.#replace(null);
  }

  /** Asks the monitor for the stored text, as the HTTP route has it now. */
  async reload() {
    const answer = await this.#request("load", "GET");
    if (!answer?.ok) return;
    this.storedChanged(answer.status === 205 ? null : answer.body, { fromElsewhere: false });
  }

  async #request(action, method, body) {
    const slug = this.slug;
    if (slug === null) return null;
    this.busy = true;
    this.#refresh();
    this.#say(action === "save" ? "Saving…" : action === "delete" ? "Deleting…" : "Loading…");
    try {
      const response = await fetch(wiringUrl(slug), {
        method,
        body,
        headers: body === undefined ? {} : { "Content-Type": "application/json" },
        cache: "no-store",
        signal: AbortSignal.timeout(requestTimeoutMs),
      });
      const text = response.status === 200 && method === "GET" ? await response.text() : "";
      if (slug !== this.slug) return null;
      const { ok, text: message } = describeWiringAnswer(action, response.status, slug);
      this.#say(message, ok);
      return { ok, status: response.status, body: text };
    } catch (error) {
      if (slug !== this.slug) return null;
      // A request that got no answer in time may still have been carried out.
      this.#say(error?.name === "TimeoutError"
        ? "The monitor did not answer in time; use Reload to see what it holds."
        : "The monitor could not be reached.", false);
      return null;
    } finally {
      this.busy = false;
      this.#refresh();
    }
  }

  #format() {
    try {
      this.text.value = JSON.stringify(JSON.parse(this.text.value), null, 2);
    } catch {
      return;
    }
    this.#refresh();
  }

  #replace(stored) {
    this.text.value = stored ?? "";
    this.offered = undefined;
    this.#refresh();
  }

  #dirty(stored = this.stored) {
    return this.text.value !== (stored ?? "");
  }

  #say(message, ok = true) {
    this.status.textContent = message;
    this.status.classList.toggle("bad", !ok);
  }

  #refresh() {
    const dirty = this.#dirty();
    const empty = this.text.value.trim() === "";
    const problem = empty ? null : wiringProblem(this.text.value);
    this.text.classList.toggle("invalid", problem !== null);
    this.check.classList.toggle("bad", problem !== null);
    this.check.textContent = problem !== null
      ? `Not valid JSON: ${problem}`
      : empty ? "" : dirty ? "Valid JSON." : "";

    this.badge.dataset.state = dirty ? "edited" : this.stored === null ? "none" : "stored";
    this.badge.textContent = dirty ? "Unsaved changes" : this.stored === null ? "Not stored" : "Stored";

    const none = this.slug === null || this.busy;
    this.buttons.save.disabled = none || !dirty || empty || problem !== null;
    this.buttons.format.disabled = none || empty || problem !== null;
    this.buttons.revert.disabled = none || !dirty;
    this.buttons.reload.disabled = none;
    this.buttons.remove.disabled = none || this.stored === null;
    this.elsewhere.hidden = this.offered === undefined;
  }
}

// Element-level helpers for driving the interface the way a user does (find, click, type,
// read), plus the local upstream and a proxy client of the end-to-end tests.

import { request, createServer } from "node:http";

import { waitFor } from "./harness.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** XPath literal for any text (Chinese labels, quotes). */
export function xpathLiteral(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

export const keys = { ctrl: "\uE009", backspace: "\uE003" };

/** One user's view of the page in a WebDriver session. */
export class Page {
  constructor(session) {
    this.session = session;
  }

  async find(using, value) {
    const found = await this.session.request("POST", "/element", { using, value });
    return found[ELEMENT];
  }

  async findAll(using, value) {
    const found = await this.session.request("POST", "/elements", { using, value });
    return found.map((entry) => entry[ELEMENT]);
  }

  css(selector) {
    return this.find("css selector", selector);
  }

  cssAll(selector) {
    return this.findAll("css selector", selector);
  }

  xpath(expression) {
    return this.find("xpath", expression);
  }

  /** A button whose visible text is exactly `label` (blanks folded). */
  button(label) {
    return this.xpath(`//button[normalize-space(.)=${xpathLiteral(label)}]`);
  }

  text(element) {
    return this.session.request("GET", `/element/${element}/text`);
  }

  property(element, name) {
    return this.session.request("GET", `/element/${element}/property/${name}`);
  }

  attribute(element, name) {
    return this.session.request("GET", `/element/${element}/attribute/${name}`);
  }

  displayed(element) {
    return this.session.request("GET", `/element/${element}/displayed`);
  }

  click(element) {
    return this.session.request("POST", `/element/${element}/click`, {});
  }

  type(element, text) {
    return this.session.request("POST", `/element/${element}/value`, { text });
  }

  /** Selects everything in a text field and types `text` over it, as a user would. */
  async replaceText(element, text) {
    await this.click(element);
    // Each send-keys command releases the modifiers it pressed at its end; the driver takes
    // no NULL key to release them within one command.
    await this.type(element, `${keys.ctrl}a`);
    await this.type(element, text === "" ? keys.backspace : text);
  }

  /**
   * Finds an element and clicks it, retrying while the page is still building it (a
   * re-render may replace the node between the find and the click).
   */
  async clickWhenReady(what, locate, options) {
    return waitFor(
      `clickable ${what}`,
      async () => {
        const element = await locate();
        await this.click(element);
        return element;
      },
      options,
    );
  }

  /** The visible text of the element the locator finds, once `accept(text)` holds. */
  async waitForText(what, locate, accept, options) {
    return waitFor(
      what,
      async () => {
        const text = await this.text(await locate());
        if (accept(text)) return text;
        throw new Error(`shows ${JSON.stringify(text)}`);
      },
      options,
    );
  }

  /** The session table's rows as the user sees them: [{ method, status, host, path }]. */
  async tableRows() {
    const rows = await this.cssAll(".session-table tbody tr");
    const list = [];
    for (const row of rows) {
      const cells = await this.session.request("POST", `/element/${row}/elements`, {
        using: "css selector",
        value: "td",
      });
      const texts = [];
      // The cells' text content: the driver reports clipped one-line cells (host, path,
      // type) as empty although they are drawn.
      for (const cell of cells) texts.push(String(await this.property(cell[ELEMENT], "textContent")).trim());
      list.push({ element: row, cells: texts });
    }
    return list;
  }
}

/** A local upstream that answers every request with JSON naming the path and echoing the body. */
export async function startUpstream() {
  const seen = [];
  const server = createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      seen.push({ method: req.method, url: req.url, body });
      res.writeHead(200, { "content-type": "application/json", "x-upstream-mark": "e2e-upstream" });
      res.end(JSON.stringify({ hello: "world", path: req.url, echo: body }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, port: server.address().port, seen };
}

/** One request through the proxy in absolute form, as a client configured for it sends it. */
export function viaProxy(proxyPort, url, { method = "GET", body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const req = request(
      {
        host: "127.0.0.1",
        port: proxyPort,
        method,
        path: url,
        headers: { host: target.host, ...(body ? { "content-type": "application/json" } : {}), ...headers },
        timeout: 10000,
        agent: false,
      },
      (res) => {
        let data = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (data += chunk));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
      },
    );
    req.on("timeout", () => req.destroy(new Error("proxy request timed out")));
    req.on("error", reject);
    req.end(body);
  });
}

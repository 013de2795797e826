// What a person would find cut off on the page now: runs in the page (handed to
// playwright's evaluate or to a WebDriver script), so it refers to nothing
// outside its own body.
//
// For every interactive element and every block of text inside the given
// regions that is rendered, it checks that the element can be seen: every
// ancestor that clips without scrolling (overflow hidden or clip) holds it
// whole, an ancestor that scrolls holds it somewhere in its scroll range (the
// container itself then has to be visible), and what is left lies inside the
// window. It also reports a control or text block whose own content is cut
// (wider or taller than its box while it clips, unless it ends in an
// ellipsis), a button whose label wraps or spills out of it, and each element
// of `oneLine` whose text takes more than one line.

/** The interface's window: its default inner size and its minimum. */
export const windowSizes = [
  { width: 1100, height: 720 },
  { width: 760, height: 520 },
];

/** The frame around every page. */
export const frameRegions = ["aside.shell-sidebar", "header.shell-topbar", ".status-bar"];

/**
 * Each page: its sidebar title, an element that shows once it has loaded, the
 * regions to check and the texts that must keep to one line.
 */
export const layoutPages = [
  { name: "home", title: "首页", ready: ".command-status-grid", regions: [".onboarding-page"], oneLine: [".command-action-bar > span"] },
  {
    name: "workspace",
    title: "抓包",
    ready: ".detail-header",
    regions: [".workspace-toolbar", ".filter-strip", ".session-table thead", ".detail-header", ".detail-panel > .notice", ".detail-panel .tabs"],
    oneLine: [".filter-count"],
  },
  { name: "mobile", title: "移动端配置", ready: ".mobile-qr-code svg", regions: [".mobile-page"], oneLine: [] },
  { name: "settings", title: "设置", ready: ".settings-section-card", regions: [".settings-page"], oneLine: [] },
];

/**
 * @param {{ regions: string[], oneLine?: string[] }} options
 * @returns {string[]} one line per problem, empty when nothing is cut
 */
export function findLayoutProblems(options) {
  const tolerance = 1;
  const problems = [];
  const interactive = "button, input, select, textarea, a[href], [tabindex], [role='tab'], [role='separator']";

  const describe = (element) => {
    const text = (element.getAttribute("aria-label") || element.textContent || "").trim().replace(/\s+/g, " ");
    const classes = typeof element.className === "string" && element.className ? `.${element.className.trim().split(/\s+/).join(".")}` : "";
    return `${element.tagName.toLowerCase()}${classes} "${text.slice(0, 40)}"`;
  };

  const rendered = (element) => {
    if (element.closest("[hidden]")) return false;
    const style = getComputedStyle(element);
    if (style.visibility === "hidden" || style.display === "none") return false;
    return element.getClientRects().length > 0;
  };

  // The boxes of an element's own text (not of its children), or of the element.
  const ownTextBox = (element) => {
    const range = document.createRange();
    let box = null;
    for (const node of element.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || node.textContent.trim() === "") continue;
      range.selectNodeContents(node);
      for (const rect of range.getClientRects()) {
        if (rect.width === 0 && rect.height === 0) continue;
        box = box
          ? { left: Math.min(box.left, rect.left), top: Math.min(box.top, rect.top), right: Math.max(box.right, rect.right), bottom: Math.max(box.bottom, rect.bottom) }
          : { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
      }
    }
    return box;
  };

  // Lines of text inside the element: text boxes that do not overlap
  // vertically stand on different lines.
  const lineCount = (element) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    const rects = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.textContent.trim() === "") continue;
      range.selectNodeContents(node);
      rects.push(...[...range.getClientRects()].filter((rect) => rect.width > 0));
    }
    rects.sort((a, b) => a.top - b.top);
    let lines = 0;
    let bottom = -Infinity;
    for (const rect of rects) {
      if (rect.top >= bottom - 1) {
        lines += 1;
        bottom = rect.bottom;
      } else {
        bottom = Math.max(bottom, rect.bottom);
      }
    }
    return lines;
  };

  const hasOwnText = (element) =>
    [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== "");

  const check = (element) => {
    const isControl = element.matches(interactive);
    const ownStyle = getComputedStyle(element);
    // An element that clips its own content is judged by its box (its text may
    // end in an ellipsis); the check of its own content follows below.
    const clipsItself = ownStyle.overflowX !== "visible" || ownStyle.overflowY !== "visible";
    const own = isControl || clipsItself ? null : ownTextBox(element);
    const rect = element.getBoundingClientRect();
    let box = own ?? { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    for (let ancestor = element.parentElement; ancestor; ancestor = ancestor.parentElement) {
      const style = getComputedStyle(ancestor);
      const outer = ancestor.getBoundingClientRect();
      const inner = {
        left: outer.left + ancestor.clientLeft,
        top: outer.top + ancestor.clientTop,
        right: outer.left + ancestor.clientLeft + ancestor.clientWidth,
        bottom: outer.top + ancestor.clientTop + ancestor.clientHeight,
      };
      for (const [axis, overflow] of [["x", style.overflowX], ["y", style.overflowY]]) {
        if (overflow === "visible") continue;
        const [low, high] = axis === "x" ? ["left", "right"] : ["top", "bottom"];
        if (overflow === "auto" || overflow === "scroll") {
          // Reachable by scrolling: from here on the container's own box counts.
          box = { ...box, [low]: Math.max(inner[low], Math.min(box[low], inner[high])), [high]: Math.min(inner[high], Math.max(box[high], inner[low])) };
          continue;
        }
        if (box[low] < inner[low] - tolerance || box[high] > inner[high] + tolerance) {
          problems.push(`${describe(element)} is cut off by ${describe(ancestor)} (${axis}: ${Math.round(box[low])}..${Math.round(box[high])} outside ${Math.round(inner[low])}..${Math.round(inner[high])})`);
          return;
        }
      }
    }
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    if (box.left < -tolerance || box.top < -tolerance || box.right > width + tolerance || box.bottom > height + tolerance) {
      problems.push(`${describe(element)} lies outside the window (${Math.round(box.left)},${Math.round(box.top)} to ${Math.round(box.right)},${Math.round(box.bottom)} in ${width}x${height})`);
      return;
    }
    if (element.tagName === "BUTTON") {
      if (lineCount(element) > 1) problems.push(`${describe(element)} wraps its label`);
      else if (element.scrollWidth > element.clientWidth + tolerance || element.scrollHeight > element.clientHeight + tolerance) {
        problems.push(`${describe(element)} is too small for its label (${element.scrollWidth}x${element.scrollHeight} in ${element.clientWidth}x${element.clientHeight})`);
      }
    }
    const scrolls = /auto|scroll/.test(ownStyle.overflowX + ownStyle.overflowY);
    if (clipsItself && !scrolls && ownStyle.textOverflow !== "ellipsis" && element.tagName !== "INPUT" && element.tagName !== "SELECT" && element.tagName !== "TEXTAREA") {
      if (element.scrollWidth > element.clientWidth + tolerance || element.scrollHeight > element.clientHeight + tolerance) {
        problems.push(`${describe(element)} cuts its own content (${element.scrollWidth}x${element.scrollHeight} in ${element.clientWidth}x${element.clientHeight})`);
      }
    }
  };

  for (const selector of options.regions) {
    const regions = [...document.querySelectorAll(selector)].filter(rendered);
    if (regions.length === 0) {
      problems.push(`no region ${selector} is shown`);
      continue;
    }
    for (const region of regions) {
      for (const element of [region, ...region.querySelectorAll("*")]) {
        if (!rendered(element)) continue;
        if (element.matches(interactive) || hasOwnText(element)) check(element);
      }
    }
  }

  for (const selector of options.oneLine ?? []) {
    for (const element of document.querySelectorAll(selector)) {
      if (!rendered(element)) continue;
      const lines = lineCount(element);
      if (lines > 1) problems.push(`${describe(element)} takes ${lines} lines`);
    }
  }
  return problems;
}

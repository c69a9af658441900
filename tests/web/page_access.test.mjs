// The page for keyboard and screen-reader users and for low vision: every
// text and control has a contrast of at least 4.5:1 in the states the page
// shows; the editor says how to leave it by keyboard, and Escape then Tab
// does; control and bidirectional characters are shown as marked, named
// placeholders; on a narrow screen Run brings Output into view.

import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, closePage, typeSource, run } from "./harness.mjs";

const session = useBrowser();

// Every visible element that shows text (its own text, a control's value or
// placeholder) whose colour against what is behind it is under 4.5:1, as
// {what, ratio, colour, background}. Colours are composed with their alpha
// and the opacity of the element and its ancestors.
function lowContrast() {
  const parse = (text) => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return [0, 0, 0, 0];
    const parts = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The colour behind EL: its own background and its ancestors', composed.
  const background = (el) => {
    const layers = [];
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let colour = [255, 255, 255, 1];
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const opacity = (el) => {
    let o = 1;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  };
  const visible = (el) => {
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    return style.visibility !== "hidden" && style.display !== "none" && box.width > 0 && box.height > 0;
  };
  const describe = (el) => `${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""}.${[...el.classList].join(".")} "${(el.value || el.textContent).slice(0, 30)}"`;
  const failures = [];
  const check = (el, colourText, what) => {
    const back = background(el);
    const fore = parse(colourText);
    fore[3] *= opacity(el);
    const shown = over(fore, back);
    const r = ratio(shown, back);
    if (r < 4.5) failures.push({ what, ratio: Math.round(r * 100) / 100, colour: colourText, background: `rgb(${back.slice(0, 3).map(Math.round)})` });
  };
  for (const el of document.querySelectorAll("body *")) {
    if (!visible(el)) continue;
    const ownText = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== "");
    // A check box shows no text of its own (its label is checked as text).
    const control = /^(INPUT|TEXTAREA|SELECT|BUTTON)$/.test(el.tagName) && !["file", "checkbox"].includes(el.type);
    if (ownText || control) check(el, getComputedStyle(el).color, describe(el));
    if ((el.tagName === "INPUT" || el.tagName === "TEXTAREA") && el.placeholder && el.value === "")
      check(el, getComputedStyle(el, "::placeholder").color, `${describe(el)} placeholder`);
  }
  return failures;
}

// Every kind of token, a token after a "}" that ends the program, an
// invalid token and a control character.
const ALL_TOKENS = "read n\nwrite n * 2 + (1 < 3)\nif n { x = -1 } else { x = 2 }\nx 1\n}\ny = 3 \u0007\n";

test("every text and control has a contrast of at least 4.5:1, in each state the page shows", async () => {
  const page = await openPage(session);
  const states = [
    ["as it opens", async () => {}],
    ["every kind of token, an error line and linked lines", async () => {
      await typeSource(page, ALL_TOKENS);
      await page.locator("#source .cm-line").nth(1).hover();
    }],
    ["after a run, the output stale and a notice shown", async () => {
      await typeSource(page, "write 5\n");
      await run(page);
      await typeSource(page, "write 6\n");
      await page.evaluate(() => { location.hash = "#source=%%%"; });
      await page.getByRole("status", { name: "Notice" }).waitFor();
    }],
    ["the limit field refused", async () => {
      await page.getByLabel("Time limit in seconds").fill("0");
      await page.getByRole("button", { name: "Run" }).click();
    }],
    ["while running: Run disabled, Stop enabled", async () => {
      await page.getByLabel("Time limit in seconds").fill("30");
      await typeSource(page, "while 1 { }\n");
      await page.getByRole("button", { name: "Run" }).click();
      await page.waitForFunction(() => document.body.dataset.running === "yes");
    }],
    ["a narrow screen", async () => {
      await page.getByRole("button", { name: "Stop" }).click();
      await page.waitForFunction(() => document.body.dataset.running === "no");
      await page.setViewportSize({ width: 375, height: 667 });
    }],
  ];
  for (const [name, reach] of states) {
    await reach();
    assert.deepEqual(await page.evaluate(lowContrast), [], name);
  }
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("the editor says how to leave it by keyboard, and Escape then Tab leaves it", async () => {
  const page = await openPage(session);
  await typeSource(page, "x = 1\n");
  const source = page.getByRole("textbox", { name: "Source" });
  const hint = await source.evaluate((el) => document.getElementById(el.getAttribute("aria-describedby"))?.textContent ?? "");
  assert.match(hint, /Escape then Tab leaves the editor/);
  assert.ok(await page.getByText(hint).isVisible(), "the hint is on screen too");
  const inEditor = () => page.evaluate(() => document.getElementById("source").contains(document.activeElement));
  // Tab alone indents and stays.
  await page.locator("#source .cm-line").first().click();
  await page.keyboard.press("Home");
  await page.keyboard.press("Tab");
  assert.ok(await inEditor());
  assert.match(await page.evaluate(() => window.ternPlayground.sourceView.state.doc.line(1).text), /^\s+x = 1$/);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Tab");
  assert.equal(await inEditor(), false, "Escape then Tab moves the focus on");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("control and bidirectional characters are shown as marked, named placeholders", async () => {
  const page = await openPage(session);
  const cases = [
    ["\u202e}{ 3 = y\n", "U+202E", /right-to-left override/],
    ["x = 1\u2066\n", "U+2066", /left-to-right isolate/],
    ["y = 2\u200f\n", "U+200F", /right-to-left mark/],
    ["\ufeffwrite 1\n", "U+FEFF", /byte order mark/],
    ["write 1\u0007\n", "U+0007", /control character/],
    ["write 1\r\n", "U+000D", /carriage return/],
  ];
  for (const [source, shown, named] of cases) {
    await typeSource(page, source);
    const marks = page.locator("#source .cm-tern-special");
    assert.equal(await marks.count(), 1, JSON.stringify(source));
    assert.equal(await marks.textContent(), shown);
    assert.match(await marks.getAttribute("aria-label"), named);
    // The character itself is not in what the editor shows.
    const text = await page.locator("#source .cm-content").innerText();
    const char = String.fromCodePoint(parseInt(shown.slice(2), 16));
    assert.ok(!text.includes(char), `${shown} is not applied`);
    // And the compiler still gets the source as typed.
    assert.equal(await page.evaluate(() => window.ternPlayground.sourceView.state.doc.toString()), source);
  }
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("on a narrow screen Run brings Output into view", async () => {
  const page = await openPage(session, "", { viewport: { width: 375, height: 667 }, isMobile: true, hasTouch: true });
  await typeSource(page, "write 5\n");
  // Scrolled to the bottom of the page, far below Output.
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  const far = await page.getByLabel("Output").boundingBox();
  assert.ok(far.y < 0, `Output starts at ${far.y} px, above the screen, before Run`);
  const result = await run(page);
  assert.equal(result.output, "5\n");
  const box = await page.getByLabel("Output").boundingBox();
  assert.ok(box.y >= 0 && box.y + Math.min(box.height, 40) <= 667, `Output is in view: ${JSON.stringify(box)}`);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

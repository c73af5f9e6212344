// The demo host's live page: every second it reads /tables.json,
// /history.json and /readyz and redraws the tables, the two charts and the
// readiness. Plain browser JavaScript, no library.
"use strict";

const REFRESH_MS = 1000;
const WINDOW_S = 300;
const CHART_WIDTH = 600;
const CHART_HEIGHT = 200;
const CHART_MARGIN_LEFT = 48;
const CHART_MARGIN_BOTTOM = 18;
const SVG = "http://www.w3.org/2000/svg";
// A table this long (thousands of plug-ins) shows its first rows and says
// how many more it has: the browser need not lay out every one each second.
const MAX_ROWS = 500;
// Tables with this many columns take a wider box.
const WIDE_COLUMNS = 4;

function element(tag, attributes, text) {
  const node = tag.startsWith("svg:") ? document.createElementNS(SVG, tag.slice(4)) : document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    node.setAttribute(name, value);
  }
  if (text !== undefined) {
    node.textContent = text;
  }
  return node;
}

// One table of /tables.json: {"function", "result", "columns": [{"name"…}], "rows": [[…]]}.
function renderTable(name, table) {
  const box = element("div", { class: table.columns.length >= WIDE_COLUMNS ? "table-box wide" : "table-box" });
  box.appendChild(element("h2", {}, name));
  const grid = element("table", { "data-table": name, "data-rows": String(table.rows.length) });
  // A column of numbers is aligned right, its heading too.
  const numeric = table.columns.map((_, i) => table.rows.length > 0 && typeof table.rows[0][i] === "number");
  const head = element("tr");
  table.columns.forEach((column, i) => head.appendChild(element("th", numeric[i] ? { class: "number" } : {}, column.name)));
  grid.appendChild(element("thead")).appendChild(head);
  const body = grid.appendChild(element("tbody"));
  for (const row of table.rows.slice(0, MAX_ROWS)) {
    const line = body.appendChild(element("tr"));
    for (const cell of row) {
      line.appendChild(element("td", typeof cell === "number" ? { class: "number" } : {}, String(cell)));
    }
  }
  box.appendChild(grid);
  if (table.rows.length > MAX_ROWS) {
    box.appendChild(element("p", { class: "more" }, "… and " + (table.rows.length - MAX_ROWS) + " more rows"));
  }
  return box;
}

function renderTables(document_) {
  const tables = document_.tables || document_;
  const section = document.getElementById("tables");
  const boxes = Object.entries(tables).map(([name, table]) => renderTable(name, table));
  section.replaceChildren(...boxes);
}

// A round axis top: 1, 2 or 5 times a power of ten, at least `value`.
function axisTop(value) {
  if (!(value > 0)) {
    return 1;
  }
  const power = Math.pow(10, Math.floor(Math.log10(value)));
  for (const step of [1, 2, 5, 10]) {
    if (step * power >= value) {
      return step * power;
    }
  }
  return 10 * power;
}

// Draws [t_ms, value] points (value null: a gap) over the last five minutes.
function renderChart(id, points, format) {
  const svg = document.getElementById(id);
  const newest = points.length ? points[points.length - 1][0] : Date.now();
  const oldest = newest - WINDOW_S * 1000;
  const values = points.map((p) => p[1]).filter((v) => v !== null);
  const top = axisTop(Math.max(0, ...values));
  const plotWidth = CHART_WIDTH - CHART_MARGIN_LEFT;
  const plotHeight = CHART_HEIGHT - CHART_MARGIN_BOTTOM;
  const x = (t) => CHART_MARGIN_LEFT + ((t - oldest) / (WINDOW_S * 1000)) * plotWidth;
  const y = (v) => plotHeight - (v / top) * (plotHeight - 4);

  const children = [];
  for (const fraction of [0, 0.5, 1]) {
    const level = y(top * fraction);
    children.push(element("svg:line", { class: "grid", x1: CHART_MARGIN_LEFT, x2: CHART_WIDTH, y1: level, y2: level }));
    children.push(element("svg:text", { class: "axis", x: 2, y: Math.max(level, 10) }, format(top * fraction)));
  }
  children.push(element("svg:text", { class: "axis", x: CHART_MARGIN_LEFT, y: CHART_HEIGHT - 4 }, "−5 min"));
  children.push(element("svg:text", { class: "axis", x: CHART_WIDTH - 30, y: CHART_HEIGHT - 4 }, "now"));
  // One polyline per run of points without a gap.
  let run = [];
  const flush = () => {
    if (run.length) {
      children.push(element("svg:polyline", { class: "series", points: run.join(" ") }));
      run = [];
    }
  };
  for (const [t, value] of points) {
    if (value === null || t < oldest) {
      flush();
    } else {
      run.push(x(t).toFixed(1) + "," + y(value).toFixed(1));
    }
  }
  flush();
  svg.replaceChildren(...children);
  svg.setAttribute("data-points", String(values.length));
}

function formatRate(value) {
  if (value === 0) {
    return "0";
  }
  return value >= 1000 ? (value / 1000).toFixed(value >= 10000 ? 0 : 1) + " k" : value.toFixed(0);
}

function formatSeconds(value) {
  if (value === 0) {
    return "0";
  }
  if (value >= 1) {
    return value.toFixed(2) + " s";
  }
  if (value >= 0.001) {
    return (value * 1000).toFixed(value >= 0.01 ? 0 : 1) + " ms";
  }
  return (value * 1e6).toFixed(0) + " µs";
}

function renderHistory(history) {
  const points = history.points || [];
  renderChart("chart-rate", points.map((p) => [p.t_ms, p.exchanges_per_s]), formatRate);
  renderChart("chart-p99", points.map((p) => [p.t_ms, p.sync_p99_s]), formatSeconds);
  const last = points[points.length - 1];
  document.getElementById("rate-now").textContent = last ? formatRate(last.exchanges_per_s) + "/s" : "";
  document.getElementById("p99-now").textContent =
    last && last.sync_p99_s !== null ? formatSeconds(last.sync_p99_s) : "";
}

async function fetchJson(path) {
  const response = await fetch(path, { cache: "no-store" });
  if (!response.ok) {
    throw new Error(path + ": " + response.status);
  }
  return response.json();
}

// /readyz answers 503 with the reason while the channel is not ready.
async function renderReadiness() {
  const ready = document.getElementById("ready");
  const response = await fetch("readyz", { cache: "no-store" });
  const answer = await response.json().catch(() => ({}));
  ready.textContent = response.ok ? "ready" : "not ready: " + (answer.reason || response.status);
  ready.className = response.ok ? "ready yes" : "ready no";
}

async function refresh() {
  const status = document.getElementById("status");
  try {
    const [tables, history] = await Promise.all([fetchJson("tables.json"), fetchJson("history.json")]);
    renderTables(tables);
    renderHistory(history);
    await renderReadiness();
    status.textContent = "live";
    status.className = "status ok";
    document.getElementById("updated").textContent = "updated " + new Date().toLocaleTimeString();
  } catch (error) {
    status.textContent = "unreachable (" + error.message + ")";
    status.className = "status failed";
  }
  setTimeout(refresh, REFRESH_MS);
}

refresh();

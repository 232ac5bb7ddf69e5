// The spectrum viewer of `assay view`: plots the spectra the server loaded,
// asks it to identify, list lines and candidates and quantify, and exports
// what is shown. Plain script over uPlot; every request carries the page's token.
"use strict";

(function () {
  const token = new URLSearchParams(location.search).get("token") || "";

  // Index + 1 is the atomic number; the server takes numbers for lines.
  const SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn " +
    "Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm " +
    "Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U " +
    "Np Pu Am Cm Bk Cf").split(" ");

  const SPECTRUM_COLORS = ["#1f4e9c", "#b5512a", "#2d8a4a", "#7a3e9d", "#8a6d1f", "#0f7f86"];
  const BACKGROUND_COLOR = "#8c8c8c";
  const FIT_COLOR = "#d62728";
  const RESIDUAL_COLOR = "#444444";
  const LINE_COLOR = "#0a7d8c";       // the typed element's lines
  const INSTRUMENT_COLOR = "#9a7b00"; // tube scatter, escape, pile-up
  const MAIN_HEIGHT = 420;
  const RESIDUAL_HEIGHT = 140;

  const $ = (sel) => document.querySelector(sel);

  const state = {
    spectra: [],
    instrument: "",
    standards: false,
    shown: [],
    selected: 0,
    knowledge: [],   // per spectrum: {expect: [], exclude: []}
    idents: [],      // per spectrum: the last identification applied
    quant: null,     // of the selected spectrum's current identification
    lines: null,     // the typed element's lines
    clickedEv: null, // where the candidates were asked for
    log: true,
    xRange: null,    // null: the whole energy range
    lineCache: new Map(),
  };

  let plots = [];         // [main, residual] uPlot instances
  let fullX = [0, 1];     // keV span of the data
  let plotData = null;    // what the plots were built from, for exports
  let identifySeq = 0;
  let linesSeq = 0;
  let busy = 0;
  let outcome = { text: "Ready", kind: "ok" };  // of the last task that finished

  // ---- server ----

  async function request(method, path, body) {
    const url = path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token);
    const init = { method: method, headers: {} };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers["Content-Type"] = "application/json";
    }
    let res;
    try {
      res = await fetch(url, init);
    } catch (e) {
      throw new Error("no answer from the server (is assay view still running?): " + e.message);
    }
    let data = null;
    try {
      data = await res.json();
    } catch (e) {
      data = null;
    }
    if (!res.ok) {
      throw new Error(data && data.error ? data.error : method + " " + path + ": HTTP " + res.status);
    }
    if (data === null) throw new Error(method + " " + path + ": the answer is not JSON");
    return data;
  }

  function setStatus(text, kind) {
    const el = $("#status");
    el.textContent = text;
    el.dataset.state = kind;
  }

  // Runs a task that talks to the server, with its progress and outcome (or
  // the server's error message) in the status line. A task returning null
  // was superseded and leaves the line to the newer one.
  async function run(label, task) {
    busy++;
    setStatus(label + "\u2026", "busy");
    try {
      const message = await task();
      busy--;
      if (message != null) outcome = { text: message, kind: "ok" };
      if (message != null || !busy) setStatus(outcome.text, busy && outcome.kind === "ok" ? "busy" : outcome.kind);
    } catch (e) {
      busy--;
      outcome = { text: e.message, kind: "error" };
      setStatus(e.message, "error");
    }
  }

  function symbolOf(text) {
    const t = text.trim();
    if (!t) return "";
    const s = t.charAt(0).toUpperCase() + t.slice(1).toLowerCase();
    return SYMBOLS.includes(s) ? s : null;
  }

  async function linesOf(symbol) {
    const z = SYMBOLS.indexOf(symbol) + 1;
    if (!state.lineCache.has(z)) state.lineCache.set(z, await request("GET", "api/lines?z=" + z));
    return state.lineCache.get(z);
  }

  // ---- numbers ----

  function fmt(v, digits) {
    if (v == null || !isFinite(v)) return "\u2013";
    if (v === 0) return "0";
    const a = Math.abs(v);
    if (a >= 1e5 || a < 1e-3) return v.toExponential(digits - 1);
    return Number(v.toPrecision(digits)).toString();
  }

  const pct = (v) => fmt(v * 100, 3);
  const tick = (v) => (Math.abs(v) >= 1e5 ? v.toExponential().replace("e+", "e") : String(Number(v.toPrecision(6))));
  const kev = (ev) => (ev / 1000).toFixed(3);

  // Ticks at 1, 2 or 5 times a power of ten, about `count` over [min, max].
  function niceTicks(min, max, count) {
    const span = max - min;
    if (!(span > 0)) return [min];
    const raw = span / count;
    const p = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((m) => m * p).find((s) => s >= raw);
    const ticks = [];
    for (let t = Math.ceil(min / step) * step; t <= max + step * 1e-9; t += step) {
      ticks.push(Math.abs(t) < step * 1e-9 ? 0 : Number(t.toPrecision(12)));
    }
    return ticks;
  }

  // ---- plot data ----

  function channelsKeV(offsetEv, gainEv, n) {
    const x = new Float64Array(n);
    for (let i = 0; i < n; i++) x[i] = (offsetEv + i * gainEv) / 1000;
    return x;
  }

  // Spectra on different calibrations share one x array: the sorted union of
  // their channel energies, with `undefined` where a series has no channel
  // (uPlot skips those) and `null` where a count cannot be drawn (a gap).
  function alignSeries(groups) {
    const grids = [];
    const gridOf = new Map();
    for (const g of groups) {
      if (!gridOf.has(g.key)) {
        gridOf.set(g.key, grids.length);
        grids.push(g.x);
      }
    }
    let x;
    if (grids.length === 1) {
      x = Array.from(grids[0]);
    } else {
      const all = [];
      for (const gx of grids) for (const v of gx) all.push(v);
      all.sort((a, b) => a - b);
      x = all.filter((v, i) => i === 0 || v !== all[i - 1]);
    }
    const index = new Map(x.map((v, i) => [v, i]));
    const ys = groups.map((g) => {
      if (grids.length === 1) return g.y;
      const out = new Array(x.length);
      g.x.forEach((v, i) => { out[index.get(v)] = g.y[i]; });
      return out;
    });
    return { x: x, ys: ys };
  }

  function buildPlotData() {
    const log = state.log;
    const drawable = (v) => (v == null || !isFinite(v) || (log && v <= 0) ? null : v);
    const groups = [];
    const series = [];
    const sources = [];  // per spectrum series: its calibration and counts, for the readout
    const residual = [];
    state.spectra.forEach((s, k) => {
      if (!state.shown[k]) return;
      const ident = k === state.selected ? state.idents[k] : null;
      // The identification's background and fit are on the calibration it
      // returns; the counts of that spectrum are drawn on the same one.
      const off = ident ? ident.offset_ev : s.offset_ev;
      const gain = ident ? ident.gain_ev : s.gain_ev;
      const x = channelsKeV(off, gain, s.counts.length);
      const key = off + "/" + gain + "/" + s.counts.length;
      groups.push({ key: key, x: x, y: s.counts.map(drawable) });
      series.push({ label: s.name, stroke: SPECTRUM_COLORS[k % SPECTRUM_COLORS.length], width: 1 });
      sources.push({ offset_ev: off, gain_ev: gain, counts: s.counts });
      if (ident) {
        groups.push({ key: key, x: x, y: ident.background.map(drawable) });
        series.push({ label: "background", stroke: BACKGROUND_COLOR, width: 1, dash: [5, 4] });
        sources.push(null);
        groups.push({ key: key, x: x, y: ident.fitted.map(drawable) });
        series.push({ label: "fit", stroke: FIT_COLOR, width: 1.25 });
        sources.push(null);
        const r = s.counts.map((c, i) => c - ident.fitted[i]);
        groups.push({ key: key, x: x, y: r, residual: true });
      }
    });
    const aligned = alignSeries(groups);
    const main = [aligned.x];
    groups.forEach((g, i) => {
      if (g.residual) residual.push(aligned.ys[i]);
      else main.push(aligned.ys[i]);
    });
    if (!residual.length) residual.push(new Array(aligned.x.length));
    return { x: aligned.x, main: main, series: series, sources: sources, residual: [aligned.x, residual[0]] };
  }

  // ---- plots ----

  function plotWidth() {
    return Math.max(400, $("#plots").clientWidth);
  }

  function setXRange(min, max) {
    if (!(max > min)) return;
    const span = fullX[1] - fullX[0];
    const whole = min <= fullX[0] + span * 1e-6 && max >= fullX[1] - span * 1e-6;
    state.xRange = whole ? null : [min, max];
    for (const u of plots) {
      const sc = u.scales.x;
      if (sc.min !== min || sc.max !== max) u.setScale("x", { min: min, max: max });
    }
  }

  function currentX() {
    return state.xRange || fullX;
  }

  function clampRange(min, max) {
    const span = Math.min(max - min, fullX[1] - fullX[0]);
    if (min < fullX[0]) { min = fullX[0]; max = min + span; }
    if (max > fullX[1]) { max = fullX[1]; min = max - span; }
    return [min, max];
  }

  // Drag zooms (uPlot's own), shift+drag pans, the wheel zooms about the
  // pointer, and a click without a drag asks for the candidate lines.
  function interactions(u) {
    let down = null;
    u.over.addEventListener("mousedown", (e) => {
      down = { x: e.clientX, y: e.clientY, shift: e.shiftKey };
    });
    u.over.addEventListener("mouseup", (e) => {
      if (!down || down.shift || e.button !== 0) return;
      if (Math.abs(e.clientX - down.x) <= 3 && Math.abs(e.clientY - down.y) <= 3) {
        const rect = u.over.getBoundingClientRect();
        showCandidates(u.posToVal(e.clientX - rect.left, "x") * 1000);
      }
      down = null;
    });
    u.over.addEventListener("wheel", (e) => {
      e.preventDefault();
      const [min, max] = currentX();
      const rect = u.over.getBoundingClientRect();
      const at = u.posToVal(e.clientX - rect.left, "x");
      const f = e.deltaY < 0 ? 0.8 : 1.25;
      const span = Math.min((max - min) * f, fullX[1] - fullX[0]);
      const left = (at - min) / (max - min);
      const r = clampRange(at - left * span, at - left * span + span);
      setXRange(r[0], r[1]);
    }, { passive: false });
  }

  function startPan(u, e) {
    const [min0, max0] = currentX();
    const x0 = e.clientX;
    const width = u.over.getBoundingClientRect().width;
    const move = (ev) => {
      const dv = ((ev.clientX - x0) / width) * (max0 - min0);
      const r = clampRange(min0 - dv, max0 - dv);
      setXRange(r[0], r[1]);
    };
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  }

  function cursorOptions() {
    return {
      sync: { key: "assay-view" },
      drag: { x: true, y: false, dist: 5 },
      bind: {
        mousedown: (u, targ, handler) => (e) => {
          if (e.shiftKey && e.button === 0) startPan(u, e);
          else handler(e);
          return null;
        },
      },
    };
  }

  function onSetScale(u, key) {
    if (key !== "x") return;
    const sc = u.scales.x;
    if (sc.min != null && sc.max != null) setXRange(sc.min, sc.max);
  }

  function drawPlots() {
    for (const u of plots) u.destroy();
    plots = [];
    $("#plot").textContent = "";
    $("#residual").textContent = "";
    plotData = buildPlotData();
    // A new plot sets its x scale to all the data; the zoom is put back after.
    const keep = state.xRange;
    const x = plotData.x;
    if (!x.length) return;
    fullX = [x[0], x[x.length - 1]];
    const width = plotWidth();
    const keVAxis = { label: "Energy (keV)", stroke: "#333", grid: { stroke: "#eee" }, ticks: { stroke: "#ccc" } };

    const main = new uPlot({
      width: width,
      height: MAIN_HEIGHT,
      legend: { live: false },
      scales: { x: { time: false }, y: state.log ? { distr: 3, log: 10 } : { distr: 1 } },
      series: [{ label: "keV", value: (u, v) => (v == null ? "\u2013" : v.toFixed(3)) }].concat(
        plotData.series.map((s) => Object.assign({ spanGaps: false, points: { show: false },
          value: (u, v) => fmt(v, 4) }, s))),
      axes: [keVAxis, { label: state.log ? "Counts (log)" : "Counts", stroke: "#333",
        grid: { stroke: "#eee" }, ticks: { stroke: "#ccc" }, size: 60 }],
      cursor: cursorOptions(),
      hooks: {
        draw: [drawMarkers],
        setScale: [onSetScale],
        setCursor: [onCursor],
      },
    }, plotData.main, $("#plot"));

    const residual = new uPlot({
      width: width,
      height: RESIDUAL_HEIGHT,
      legend: { show: false },
      scales: { x: { time: false }, y: { distr: 1 } },
      series: [{}, { label: "counts \u2212 fit", stroke: RESIDUAL_COLOR, width: 1, points: { show: false } }],
      axes: [Object.assign({}, keVAxis, { label: "" }),
        { label: "Residual", stroke: "#333", grid: { stroke: "#eee" }, ticks: { stroke: "#ccc" }, size: 60 }],
      cursor: cursorOptions(),
      hooks: {
        draw: [drawZeroLine],
        setScale: [onSetScale],
        setCursor: [onCursor],
      },
    }, plotData.residual, $("#residual"));

    plots = [main, residual];
    interactions(main);
    interactions(residual);
    state.xRange = keep;
    if (keep) setXRange(Math.max(keep[0], fullX[0]), Math.min(keep[1], fullX[1]));
  }

  function redraw() {
    for (const u of plots) u.redraw(false);
  }

  function drawZeroLine(u) {
    const ctx = u.ctx;
    const y = Math.round(u.valToPos(0, "y", true)) + 0.5;
    if (y < u.bbox.top || y > u.bbox.top + u.bbox.height) return;
    ctx.save();
    ctx.strokeStyle = "#999";
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(u.bbox.left, y);
    ctx.lineTo(u.bbox.left + u.bbox.width, y);
    ctx.stroke();
    ctx.restore();
  }

  // The main lines of the present elements (labelled on top), the
  // instrument's lines (short dashes from the top), the typed element's lines
  // (heights by their modelled relative height) and the clicked energy.
  function markerList() {
    const marks = [];
    const ident = state.idents[state.selected];
    if (ident && state.shown[state.selected]) {
      for (const el of ident.elements) {
        const cached = state.lineCache.get(el.z);
        if (!cached || !cached.lines.length) continue;
        const main = cached.lines.reduce((a, b) => (b.relative > a.relative ? b : a));
        marks.push({ kind: "element", energy_ev: main.energy_ev, label: el.symbol });
      }
      for (const l of ident.instrument_lines || []) {
        marks.push({ kind: "instrument", energy_ev: l.energy_ev, label: l.name });
      }
    }
    if (state.lines) {
      for (const l of state.lines.lines) {
        marks.push({ kind: "line", energy_ev: l.energy_ev, relative: l.relative,
          label: state.lines.symbol + " " + l.name });
      }
    }
    if (state.clickedEv != null) marks.push({ kind: "click", energy_ev: state.clickedEv, label: "" });
    return marks;
  }

  // Places labels in up to three rows so that neighbours do not overlap.
  function labelRows(items, minGap) {
    const lastX = [-Infinity, -Infinity, -Infinity];
    return items.map((m) => {
      let row = lastX.findIndex((lx) => m.x - lx >= minGap);
      if (row < 0) row = 0;
      lastX[row] = m.x;
      return row;
    });
  }

  function drawMarkers(u) {
    const ctx = u.ctx;
    const { left, top, width, height } = u.bbox;
    const px = devicePixelRatio || 1;
    const [xmin, xmax] = [u.scales.x.min, u.scales.x.max];
    const marks = markerList()
      .filter((m) => m.energy_ev / 1000 >= xmin && m.energy_ev / 1000 <= xmax)
      .map((m) => Object.assign({ x: Math.round(u.valToPos(m.energy_ev / 1000, "x", true)) + 0.5 }, m))
      .sort((a, b) => a.x - b.x);
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    ctx.font = (11 * px) + "px sans-serif";
    ctx.textAlign = "center";
    ctx.lineWidth = px;
    for (const m of marks) {
      if (m.kind === "instrument") {
        ctx.strokeStyle = INSTRUMENT_COLOR;
        ctx.setLineDash([3 * px, 3 * px]);
        ctx.beginPath();
        ctx.moveTo(m.x, top + 40 * px);
        ctx.lineTo(m.x, top + height * 0.25);
        ctx.stroke();
        ctx.setLineDash([]);
      } else if (m.kind === "line") {
        const h = Math.max(0, Math.min(1, m.relative)) * height * 0.85;
        ctx.strokeStyle = LINE_COLOR;
        ctx.lineWidth = 2 * px;
        ctx.beginPath();
        ctx.moveTo(m.x, top + height);
        ctx.lineTo(m.x, top + height - h);
        ctx.stroke();
        ctx.lineWidth = px;
        if (m.relative >= 0.1) {
          ctx.fillStyle = LINE_COLOR;
          ctx.fillText(m.label, m.x, top + height - h - 4 * px);
        }
      } else if (m.kind === "click") {
        ctx.strokeStyle = "#000";
        ctx.setLineDash([2 * px, 4 * px]);
        ctx.beginPath();
        ctx.moveTo(m.x, top);
        ctx.lineTo(m.x, top + height);
        ctx.stroke();
        ctx.setLineDash([]);
      }
    }
    const labelled = marks.filter((m) => m.kind === "element");
    const rows = labelRows(labelled, 22 * px);
    ctx.fillStyle = "#222";
    labelled.forEach((m, i) => {
      const y = top + (12 + rows[i] * 12) * px;
      ctx.fillText(m.label, m.x, y);
      ctx.strokeStyle = "#222";
      ctx.beginPath();
      ctx.moveTo(m.x, y + 2 * px);
      ctx.lineTo(m.x, y + 8 * px);
      ctx.stroke();
    });
    ctx.restore();
  }

  // ---- hover readout ----

  let hoverInFlight = false;
  let hoverWanted = null;

  function onCursor(u) {
    const left = u.cursor.left;
    if (left == null || left < 0) return;
    const e = u.posToVal(left, "x") * 1000;
    const parts = [kev(e) + " keV"];
    if (plotData) {
      // Each spectrum's own channel at this energy (their channels need not
      // line up).
      plotData.sources.forEach((src, i) => {
        if (!src) return;
        const ch = Math.round((e - src.offset_ev) / src.gain_ev);
        if (ch >= 0 && ch < src.counts.length) parts.push(plotData.series[i].label + " " + fmt(src.counts[ch], 5));
      });
    }
    const near = markerList().filter((m) => m.kind === "instrument" &&
      Math.abs(u.valToPos(m.energy_ev / 1000, "x") - left) < 4);
    near.forEach((m) => parts.push(m.label + " " + kev(m.energy_ev) + " keV"));
    $("#readout-text").textContent = parts.join(" \u00b7 ");
    hoverCandidates(e);
  }

  // One request at a time; the latest pointer position wins.
  async function hoverCandidates(energyEv) {
    hoverWanted = energyEv;
    if (hoverInFlight) return;
    hoverInFlight = true;
    try {
      while (hoverWanted != null) {
        const e = hoverWanted;
        hoverWanted = null;
        let text;
        try {
          const r = await request("GET", "api/candidates?energy_ev=" + e.toFixed(1) +
            "&spectrum=" + state.selected);
          text = r.candidates.length
            ? "near: " + r.candidates.slice(0, 4).map((c) => c.symbol + " " + c.line + " " + kev(c.energy_ev)).join(", ")
            : "no line near";
        } catch (err) {
          text = "";
        }
        $("#readout-near").textContent = text;
      }
    } finally {
      hoverInFlight = false;
    }
  }

  // ---- candidates ----

  function showCandidates(energyEv) {
    state.clickedEv = energyEv;
    redraw();
    run("Candidate lines at " + kev(energyEv) + " keV", async () => {
      const r = await request("GET", "api/candidates?energy_ev=" + energyEv.toFixed(1) +
        "&spectrum=" + state.selected);
      const ul = $("#candidates");
      ul.textContent = "";
      $("#candidates-hint").hidden = true;
      $("#candidates-at").textContent = "at " + kev(r.energy_ev) + " keV";
      const ident = state.idents[state.selected];
      const present = new Set(ident ? ident.elements.map((e) => e.symbol) : []);
      for (const c of r.candidates) {
        const li = document.createElement("li");
        li.dataset.symbol = c.symbol;
        li.tabIndex = 0;
        li.title = "Fit " + c.symbol + " as present and identify again";
        li.textContent = c.symbol + " " + c.line + " \u00b7 " + kev(c.energy_ev) + " keV \u00b7 rel. " +
          fmt(c.relative, 2) + " \u00b7 score " + fmt(c.score, 2) + (present.has(c.symbol) ? " (present)" : "");
        li.addEventListener("click", () => addElement(c.symbol));
        li.addEventListener("keydown", (ev) => { if (ev.key === "Enter") addElement(c.symbol); });
        ul.appendChild(li);
      }
      return r.candidates.length
        ? r.candidates.length + " candidate lines at " + kev(r.energy_ev) + " keV; click one to fit its element"
        : "No line near " + kev(r.energy_ev) + " keV";
    });
  }

  // ---- identification ----

  // The elements the user said are present or absent, as the requests take
  // them: lists left out when empty.
  function withKnowledge(body, knowledge) {
    if (knowledge.expect.length) body.expect = knowledge.expect.slice();
    if (knowledge.exclude.length) body.exclude = knowledge.exclude.slice();
    return body;
  }

  function addElement(symbol) {
    const k = state.knowledge[state.selected];
    k.exclude = k.exclude.filter((s) => s !== symbol);
    if (!k.expect.includes(symbol)) k.expect.push(symbol);
    identify(symbol + " added");
  }

  function removeElement(symbol) {
    const k = state.knowledge[state.selected];
    k.expect = k.expect.filter((s) => s !== symbol);
    if (!k.exclude.includes(symbol)) k.exclude.push(symbol);
    identify(symbol + " removed");
  }

  function forget(symbol) {
    const k = state.knowledge[state.selected];
    k.expect = k.expect.filter((s) => s !== symbol);
    k.exclude = k.exclude.filter((s) => s !== symbol);
    identify(symbol + " left to the identification");
  }

  // What became of the element a refit was about.
  function fate(r, symbol) {
    const present = r.elements.find((e) => e.symbol === symbol);
    if (present) return symbol + " is present (" + fmt(present.significance, 3) + " \u03c3)";
    const possible = r.possible.find((e) => e.symbol === symbol);
    if (possible) return symbol + " is only possible: " + possible.reason;
    return symbol + " is not fitted";
  }

  function identify(reason) {
    const k = state.selected;
    const seq = ++identifySeq;
    const spectrum = state.spectra[k];
    const knowledge = state.knowledge[k];
    run("Identifying " + spectrum.name, async () => {
      const r = await request("POST", "api/identify", withKnowledge({ spectrum: k }, knowledge));
      if (seq !== identifySeq) return null;
      // Markers of the present elements need their lines; fetched before
      // drawing so the labels come with the curves.
      await Promise.all(r.elements.map((e) => linesOf(e.symbol).catch(() => null)));
      if (seq !== identifySeq) return null;
      state.idents[k] = r;
      state.quant = null;
      renderIdentification();
      renderQuantification();
      drawPlots();
      let message = r.elements.length + " elements present in " + spectrum.name +
        " (reduced \u03c7\u00b2 " + fmt(r.reduced_chi_square, 3) + ")";
      const about = reason ? reason.split(" ")[0] : "";
      if (reason) message = reason + ": " + (SYMBOLS.includes(about) ? fate(r, about) + "; " : "") + message;
      return message;
    });
  }

  function renderIdentification() {
    const r = state.idents[state.selected];
    const table = $("#identification");
    const tbody = table.querySelector("tbody");
    tbody.textContent = "";
    $("#possible").textContent = "";
    $("#fit-quality").textContent = "";
    renderKnowledge();
    if (!r) return;
    $("#fit-quality").textContent = "\u03c7\u00b2\u1d63 " + fmt(r.reduced_chi_square, 3) +
      " \u00b7 " + fmt(r.offset_ev, 5) + " eV + " + fmt(r.gain_ev, 6) + " eV/channel";
    for (const e of r.elements) {
      const tr = document.createElement("tr");
      tr.dataset.symbol = e.symbol;
      for (const text of [e.symbol, fmt(e.significance, 3), fmt(e.amount, 3), fmt(e.detection_limit, 2)]) {
        const td = document.createElement("td");
        td.textContent = text;
        tr.appendChild(td);
      }
      const td = document.createElement("td");
      const b = document.createElement("button");
      b.type = "button";
      b.className = "remove";
      b.textContent = "\u00d7";
      b.title = "Remove " + e.symbol + " (known absent) and identify again";
      b.addEventListener("click", () => removeElement(e.symbol));
      td.appendChild(b);
      tr.appendChild(td);
      tbody.appendChild(tr);
    }
    for (const p of r.possible) {
      const li = document.createElement("li");
      li.dataset.symbol = p.symbol;
      li.textContent = p.symbol + ": " + p.reason;
      li.title = "Click to fit " + p.symbol + " as present";
      li.addEventListener("click", () => addElement(p.symbol));
      $("#possible").appendChild(li);
    }
    table.dataset.revision = String(Number(table.dataset.revision) + 1);
  }

  function renderKnowledge() {
    const box = $("#knowledge");
    box.textContent = "";
    const k = state.knowledge[state.selected];
    if (!k) return;
    for (const [what, list] of [["expected", k.expect], ["excluded", k.exclude]]) {
      if (!list.length) continue;
      const span = document.createElement("span");
      span.className = "chips " + what;
      span.append(what.charAt(0).toUpperCase() + what.slice(1) + ": ");
      for (const s of list) {
        const b = document.createElement("button");
        b.type = "button";
        b.className = "chip";
        b.dataset.symbol = s;
        b.textContent = s + " \u00d7";
        b.title = "Stop telling the identification that " + s + " is " + what;
        b.addEventListener("click", () => forget(s));
        span.appendChild(b);
      }
      box.appendChild(span);
    }
  }

  // ---- quantification ----

  function quantify() {
    const k = state.selected;
    const ident = state.idents[k];
    const seq = identifySeq;
    run("Quantifying " + state.spectra[k].name, async () => {
      if (!ident || !ident.elements.length) throw new Error("no element is present to quantify");
      const analytes = ident.elements.map((e) => e.symbol);
      // Told what the shown identification was told, so that the
      // quantification identifies the spectrum the same way.
      const knowledge = state.knowledge[k];
      const r = await request("POST", "api/quantify", withKnowledge({ spectrum: k, analytes: analytes }, knowledge));
      if (seq !== identifySeq || k !== state.selected) return null;
      state.quant = r;
      renderQuantification();
      return "Quantified " + r.analytes.length + " analytes" + (r.standardless ? " (standardless)" : "");
    });
  }

  // The server's uncertainty is relative to the fraction (the engine's total
  // uncertainty); the table shows it in percent of the mass, as the fraction.
  function absoluteUncertainty(a) {
    return a.fraction * a.uncertainty;
  }

  function renderQuantification() {
    const q = state.quant;
    const tbody = $("#quantification tbody");
    tbody.textContent = "";
    $("#standardless").textContent = q ? (q.standardless ? "standardless" : "on standards") : "";
    $("#standardless").className = q && q.standardless ? "flag" : "";
    if (!q) return;
    for (const a of q.analytes) {
      const tr = document.createElement("tr");
      tr.dataset.symbol = a.symbol;
      for (const text of [a.symbol, pct(a.fraction), pct(absoluteUncertainty(a))]) {
        const td = document.createElement("td");
        td.textContent = text;
        tr.appendChild(td);
      }
      tbody.appendChild(tr);
    }
  }

  // ---- element lines field ----

  function onElementInput() {
    const input = $("#element-input");
    const symbol = symbolOf(input.value);
    const seq = ++linesSeq;
    input.classList.toggle("invalid", symbol === null);
    if (!symbol) {
      state.lines = null;
      renderLines();
      redraw();
      return;
    }
    run("Lines of " + symbol, async () => {
      const r = await linesOf(symbol);
      if (seq !== linesSeq) return null;
      state.lines = r;
      renderLines();
      redraw();
      return r.lines.length + " lines of " + r.symbol + " (Z " + r.z + ")";
    });
  }

  function renderLines() {
    const ul = $("#element-lines");
    ul.textContent = "";
    if (!state.lines) return;
    const lines = state.lines.lines.slice().sort((a, b) => a.energy_ev - b.energy_ev);
    for (const l of lines) {
      const li = document.createElement("li");
      li.textContent = state.lines.symbol + " " + l.name + " " + kev(l.energy_ev) + " keV (" + fmt(l.relative, 2) + ")";
      ul.appendChild(li);
    }
  }

  function onAddElement() {
    const symbol = symbolOf($("#element-input").value);
    if (!symbol) {
      outcome = { text: "Type an element symbol (such as Fe) to add", kind: "error" };
      setStatus(outcome.text, "error");
      return;
    }
    addElement(symbol);
  }

  // ---- exports ----

  function baseName() {
    const s = state.spectra[state.selected];
    return (s ? s.name.replace(/\.[^.]*$/, "") : "spectrum") + "-view";
  }

  function download(name, type, blob, text) {
    window.lastExport = { name: name, type: type, text: text };
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 0);
    outcome = { text: "Exported " + name, kind: "ok" };
    setStatus(outcome.text, busy ? "busy" : "ok");
  }

  // Series hidden from the legend are left out of the exports too.
  function shownSeries(i) {
    return plots.length > 0 && plots[0].series[i + 1].show !== false;
  }

  function exportJson() {
    const k = state.selected;
    const s = state.spectra[k];
    const r = state.idents[k];
    const doc = {
      spectrum: s ? s.name : null,
      instrument: state.instrument,
      expect: state.knowledge[k] ? state.knowledge[k].expect : [],
      exclude: state.knowledge[k] ? state.knowledge[k].exclude : [],
      identification: r ? {
        offset_ev: r.offset_ev,
        gain_ev: r.gain_ev,
        reduced_chi_square: r.reduced_chi_square,
        elements: r.elements,
        possible: r.possible,
        instrument_lines: r.instrument_lines,
      } : null,
      quantification: state.quant ? {
        standardless: state.quant.standardless,
        // Named as assay quant --json names them.
        analytes: state.quant.analytes.map((a) => ({
          symbol: a.symbol, z: a.z, fraction: a.fraction, uncertainty_rel: a.uncertainty,
          uncertainty_abs: absoluteUncertainty(a), identified: a.identified,
        })),
      } : null,
    };
    const text = JSON.stringify(doc, null, 2) + "\n";
    download(baseName() + ".json", "application/json", new Blob([text], { type: "application/json" }), text);
  }

  function exportPng() {
    if (plots.length < 2) return;
    const [a, b] = plots;
    const legend = 24 * (devicePixelRatio || 1);
    const c = document.createElement("canvas");
    c.width = a.ctx.canvas.width;
    c.height = legend + a.ctx.canvas.height + b.ctx.canvas.height;
    const ctx = c.getContext("2d");
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, c.width, c.height);
    let x = a.bbox.left;
    ctx.font = (12 * (devicePixelRatio || 1)) + "px sans-serif";
    ctx.textBaseline = "middle";
    for (const s of plotData.series.filter((s, i) => shownSeries(i))) {
      ctx.fillStyle = s.stroke;
      ctx.fillRect(x, legend / 2 - 2, 18, 4);
      ctx.fillStyle = "#222";
      ctx.fillText(s.label, x + 24, legend / 2);
      x += 36 + ctx.measureText(s.label).width;
    }
    ctx.drawImage(a.ctx.canvas, 0, legend);
    ctx.drawImage(b.ctx.canvas, 0, legend + a.ctx.canvas.height);
    // From the data URL rather than toBlob, so the export is complete when
    // the click returns.
    const dataUrl = c.toDataURL("image/png");
    const bin = atob(dataUrl.slice(dataUrl.indexOf(",") + 1));
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    download(baseName() + ".png", "image/png", new Blob([bytes], { type: "image/png" }), dataUrl);
  }

  function esc(t) {
    return String(t).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
  }

  // An SVG path through the points in view, one point beyond each edge so the
  // curve reaches the frame, at most a minimum and a maximum per pixel column
  // (peaks survive), broken where a value is null.
  function svgPath(xs, ys, sx, sy, xmin, xmax) {
    let i0 = 0;
    while (i0 < xs.length - 1 && xs[i0 + 1] < xmin) i0++;
    let i1 = xs.length - 1;
    while (i1 > 0 && xs[i1 - 1] > xmax) i1--;
    const parts = [];
    let pen = false;
    let col = null;
    const flush = () => {
      if (!col) return;
      const pts = col.lo.i <= col.hi.i ? [col.lo, col.hi] : [col.hi, col.lo];
      for (const p of pts) {
        parts.push((pen ? "L" : "M") + col.x + "," + p.y.toFixed(1));
        pen = true;
        if (col.lo === col.hi) break;
      }
      col = null;
    };
    for (let i = i0; i <= i1; i++) {
      const v = ys[i];
      if (v === undefined) continue;
      if (v === null || !isFinite(sy(v))) {
        flush();
        pen = false;
        continue;
      }
      const px = Math.round(sx(xs[i]));
      const py = sy(v);
      if (col && col.x === px) {
        if (py < col.hi.y) col.hi = { y: py, i: i };
        if (py > col.lo.y) col.lo = { y: py, i: i };
      } else {
        flush();
        col = { x: px, lo: { y: py, i: i }, hi: { y: py, i: i } };
      }
    }
    flush();
    return parts.join("");
  }

  function exportSvg() {
    if (plots.length < 2) return;
    const [mu, ru] = plots;
    const W = 1000, L = 76, R = 20, T = 34, H1 = 400, GAP = 34, H2 = 120, B = 46;
    const H = T + H1 + GAP + H2 + B;
    const pw = W - L - R;
    const [xmin, xmax] = [mu.scales.x.min, mu.scales.x.max];
    const sx = (v) => L + ((v - xmin) / (xmax - xmin)) * pw;
    const [ymin, ymax] = [mu.scales.y.min, mu.scales.y.max];
    const ty = state.log ? (v) => Math.log10(v) : (v) => v;
    const sy = (v) => T + H1 - ((ty(v) - ty(ymin)) / (ty(ymax) - ty(ymin))) * H1;
    const [rmin, rmax] = [ru.scales.y.min, ru.scales.y.max];
    const ry0 = T + H1 + GAP;
    const sr = (v) => ry0 + H2 - ((v - rmin) / (rmax - rmin)) * H2;
    const o = [];
    o.push('<svg xmlns="http://www.w3.org/2000/svg" width="' + W + '" height="' + H + '" viewBox="0 0 ' + W + " " + H +
      '" font-family="sans-serif" font-size="11">');
    o.push('<rect width="100%" height="100%" fill="#fff"/>');
    o.push('<defs><clipPath id="main-area"><rect x="' + L + '" y="' + T + '" width="' + pw + '" height="' + H1 +
      '"/></clipPath><clipPath id="residual-area"><rect x="' + L + '" y="' + ry0 + '" width="' + pw + '" height="' + H2 +
      '"/></clipPath></defs>');
    // Legend
    let lx = L;
    for (const s of plotData.series.filter((s, i) => shownSeries(i))) {
      o.push('<line x1="' + lx + '" y1="14" x2="' + (lx + 18) + '" y2="14" stroke="' + s.stroke + '" stroke-width="2"' +
        (s.dash ? ' stroke-dasharray="' + s.dash.join(" ") + '"' : "") + "/>");
      o.push('<text x="' + (lx + 22) + '" y="18">' + esc(s.label) + "</text>");
      lx += 40 + 6.5 * s.label.length;
    }
    // Grid and axes
    const xticks = niceTicks(xmin, xmax, 10);
    const yticks = state.log
      ? (() => {
        const t = [];
        for (let e = Math.ceil(Math.log10(ymin)); e <= Math.floor(Math.log10(ymax)); e++) t.push(Math.pow(10, e));
        return t;
      })()
      : niceTicks(ymin, ymax, 6);
    const rticks = niceTicks(rmin, rmax, 4);
    for (const t of xticks) {
      const x = sx(t).toFixed(1);
      o.push('<line x1="' + x + '" y1="' + T + '" x2="' + x + '" y2="' + (T + H1) + '" stroke="#eee"/>');
      o.push('<line x1="' + x + '" y1="' + ry0 + '" x2="' + x + '" y2="' + (ry0 + H2) + '" stroke="#eee"/>');
      o.push('<text x="' + x + '" y="' + (ry0 + H2 + 16) + '" text-anchor="middle">' + tick(t) + "</text>");
    }
    for (const t of yticks) {
      const y = sy(t).toFixed(1);
      o.push('<line x1="' + L + '" y1="' + y + '" x2="' + (L + pw) + '" y2="' + y + '" stroke="#eee"/>');
      o.push('<text x="' + (L - 6) + '" y="' + y + '" dy="4" text-anchor="end">' + tick(t) + "</text>");
    }
    for (const t of rticks) {
      const y = sr(t).toFixed(1);
      o.push('<line x1="' + L + '" y1="' + y + '" x2="' + (L + pw) + '" y2="' + y + '" stroke="' +
        (t === 0 ? "#999" : "#eee") + '"/>');
      o.push('<text x="' + (L - 6) + '" y="' + y + '" dy="4" text-anchor="end">' + tick(t) + "</text>");
    }
    o.push('<text x="' + (L + pw / 2) + '" y="' + (H - 8) + '" text-anchor="middle" font-size="12">Energy (keV)</text>');
    o.push('<text transform="translate(16,' + (T + H1 / 2) + ') rotate(-90)" text-anchor="middle" font-size="12">' +
      (state.log ? "Counts (log)" : "Counts") + "</text>");
    o.push('<text transform="translate(16,' + (ry0 + H2 / 2) + ') rotate(-90)" text-anchor="middle" font-size="12">Residual</text>');
    // Curves
    o.push('<g clip-path="url(#main-area)" fill="none">');
    plotData.series.forEach((s, i) => {
      if (!shownSeries(i)) return;
      const d = svgPath(plotData.x, plotData.main[i + 1], sx, sy, xmin, xmax);
      if (d) {
        o.push('<path d="' + d + '" stroke="' + s.stroke + '" stroke-width="' + s.width + '"' +
          (s.dash ? ' stroke-dasharray="' + s.dash.join(" ") + '"' : "") + "/>");
      }
    });
    // Markers
    const marks = markerList().filter((m) => m.energy_ev / 1000 >= xmin && m.energy_ev / 1000 <= xmax)
      .map((m) => Object.assign({ x: sx(m.energy_ev / 1000) }, m)).sort((a, b) => a.x - b.x);
    for (const m of marks) {
      const x = m.x.toFixed(1);
      if (m.kind === "line") {
        const h = Math.max(0, Math.min(1, m.relative)) * H1 * 0.85;
        o.push('<line x1="' + x + '" y1="' + (T + H1) + '" x2="' + x + '" y2="' + (T + H1 - h).toFixed(1) +
          '" stroke="' + LINE_COLOR + '" stroke-width="2"/>');
        if (m.relative >= 0.1) {
          o.push('<text x="' + x + '" y="' + (T + H1 - h - 4).toFixed(1) + '" text-anchor="middle" fill="' +
            LINE_COLOR + '">' + esc(m.label) + "</text>");
        }
      } else if (m.kind === "instrument") {
        o.push('<line x1="' + x + '" y1="' + (T + 40) + '" x2="' + x + '" y2="' + (T + H1 * 0.25) +
          '" stroke="' + INSTRUMENT_COLOR + '" stroke-dasharray="3 3"><title>' + esc(m.label) + "</title></line>");
      }
    }
    const labelled = marks.filter((m) => m.kind === "element");
    const rows = labelRows(labelled, 22);
    labelled.forEach((m, i) => {
      const y = T + 12 + rows[i] * 12;
      o.push('<text x="' + m.x.toFixed(1) + '" y="' + y + '" text-anchor="middle" fill="#222">' + esc(m.label) + "</text>");
      o.push('<line x1="' + m.x.toFixed(1) + '" y1="' + (y + 2) + '" x2="' + m.x.toFixed(1) + '" y2="' + (y + 8) +
        '" stroke="#222"/>');
    });
    o.push("</g>");
    const rd = svgPath(plotData.residual[0], plotData.residual[1], sx, sr, xmin, xmax);
    if (rd) o.push('<path clip-path="url(#residual-area)" fill="none" d="' + rd + '" stroke="' + RESIDUAL_COLOR + '"/>');
    o.push('<rect x="' + L + '" y="' + T + '" width="' + pw + '" height="' + H1 + '" fill="none" stroke="#333"/>');
    o.push('<rect x="' + L + '" y="' + ry0 + '" width="' + pw + '" height="' + H2 + '" fill="none" stroke="#333"/>');
    o.push("</svg>");
    const text = o.join("\n") + "\n";
    download(baseName() + ".svg", "image/svg+xml", new Blob([text], { type: "image/svg+xml" }), text);
  }

  // ---- spectra list ----

  function renderSpectra() {
    const box = $("#spectra");
    box.querySelectorAll("div").forEach((d) => d.remove());
    state.spectra.forEach((s, k) => {
      const div = document.createElement("div");
      const show = document.createElement("input");
      show.type = "checkbox";
      show.checked = state.shown[k];
      show.title = "Draw " + s.name;
      show.addEventListener("change", () => {
        state.shown[k] = show.checked;
        drawPlots();
      });
      const pick = document.createElement("input");
      pick.type = "radio";
      pick.name = "selected";
      pick.checked = k === state.selected;
      pick.title = "Identify and quantify " + s.name;
      pick.addEventListener("change", () => selectSpectrum(k));
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      swatch.style.background = SPECTRUM_COLORS[k % SPECTRUM_COLORS.length];
      const label = document.createElement("span");
      label.textContent = s.name + " (" + fmt(s.live_time_s, 4) + " s)";
      div.append(show, pick, swatch, label);
      box.appendChild(div);
    });
  }

  function selectSpectrum(k) {
    state.selected = k;
    state.shown[k] = true;
    state.quant = null;
    renderSpectra();
    renderIdentification();
    renderQuantification();
    drawPlots();
    if (!state.idents[k]) identify("");
  }

  // ---- start ----

  async function start() {
    const readout = $("#readout");
    readout.textContent = "";
    const a = document.createElement("span");
    a.id = "readout-text";
    const b = document.createElement("span");
    b.id = "readout-near";
    readout.append(a, " ", b);

    $("#log-scale").addEventListener("change", (e) => {
      state.log = e.target.checked;
      drawPlots();
    });
    $("#reset-zoom").addEventListener("click", () => setXRange(fullX[0], fullX[1]));
    $("#element-input").addEventListener("input", onElementInput);
    $("#add-element").addEventListener("click", onAddElement);
    $("#element-input").addEventListener("keydown", (e) => { if (e.key === "Enter") onElementInput(); });
    $("#quantify").addEventListener("click", quantify);
    $("#export-json").addEventListener("click", exportJson);
    $("#export-svg").addEventListener("click", exportSvg);
    $("#export-png").addEventListener("click", exportPng);
    state.log = $("#log-scale").checked;

    let resizeWidth = 0;
    new ResizeObserver(() => {
      const w = plotWidth();
      if (w === resizeWidth) return;
      resizeWidth = w;
      plots.forEach((u, i) => u.setSize({ width: w, height: i ? RESIDUAL_HEIGHT : MAIN_HEIGHT }));
    }).observe($("#plots"));

    await run("Loading spectra", async () => {
      const r = await request("GET", "api/spectra");
      if (!r.spectra.length) throw new Error("the server has no spectrum to show");
      state.spectra = r.spectra;
      state.instrument = r.instrument;
      state.standards = r.standards;
      state.shown = r.spectra.map(() => true);
      state.knowledge = r.spectra.map(() => ({ expect: [], exclude: [] }));
      state.idents = r.spectra.map(() => null);
      $("#setup").textContent = "instrument " + r.instrument + " \u00b7 " +
        (r.standards ? "calibrated on standards" : "no standards: quantification is standardless");
      renderSpectra();
      drawPlots();
      return "Loaded " + r.spectra.length + (r.spectra.length === 1 ? " spectrum" : " spectra");
    });
    if (state.spectra.length) identify("");
  }

  // For the browser test and the console: the plots and the request helper.
  window.viewer = {
    get plots() { return plots; },
    request: request,
    run: run,
  };

  start();
})();

// The Varaz workstation measured through the real UI and core over `quorvantis --serve` in
// Debian's chromium, on a vault of generated 1-megapixel JPEGs (10,000 for the documented figure;
// `--images=N` for a quick run), each beside a peer in the same run:
//
// 1. workstation open -> every tile of the first screen painted, and -> the library complete
//    (counting every image, its first screen painted): cold (no thumbnail made yet), warm (closed
//    and opened again in the same page, the median of `--warm-runs`) and warm after a reload, the
//    warm ones once the vault's background embedding pass has ended;
// 2. a scripted scroll to the end, a screen at a time, each screen waited for until its tiles
//    are painted: the most tiles mounted at once (the library keeps it at or under 120) and the
//    cold thumbnails per second, beside `vipsthumbnail -s 256` (Q 82, stripped) on the same files;
// 3. a catalog page (`facet_catalog_index_read_batch`) on the catalog of those images, beside
//    bench/media/json_lines_baseline.py parsing the same generation's segment lines, both per
//    120 entries.
//
// `--profile` adds, for the cold open and the scroll of each build: the page's bridge calls by
// command (count, median and 90th-percentile round trip, most in flight at once), the requests
// the page sent by kind with the time each waited for a connection before it was sent, and the
// functions with the most time of their own in the page during the scroll (build the UI with
// `npx vite build --minify false` to read their names).
//
// With `--peer-ui=DIR` (an earlier ui/dist, copied aside) and optionally `--peer-bin=PATH` (an
// earlier quorvantis), the same figures are measured for that build first, on its own copy of
// the vault, and each figure of this build is printed beside the peer's with their ratio.
//
// Not part of the test suite; see bench/ui/README.md for how to run it.

import { execFileSync } from "node:child_process";
import {
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import {
  benchPaths,
  bridge,
  describeRun,
  intOption,
  invokeInPage,
  median,
  ms,
  openBench,
  option,
  pageNow,
  paintedWhen,
  ratio,
  repo,
  uptime,
} from "../ui/benchApp.mjs";

const imageCount = intOption("images", 1000);
// A warm open takes a second or two, so a single one is mostly the machine's noise: the warm
// figures are the medians of this many closes and opens in the same page.
const warmRuns = Math.max(1, intOption("warm-runs", 5));
const profile = process.argv.includes("--profile");
const perFolder = 100;
const baseFrames = 40;
const page_entries = 120;

// ---- The vault: distinct files over a few dozen decoded pictures ----

/**
 * `count` JPEGs of 1152 × 864 in folders of 100. ffmpeg draws `baseFrames` different pictures;
 * each copy carries its own comment segment after the start marker, so every file has its own
 * bytes (and content hash) while decoding to one of those pictures.
 */
function writeImages(vault, work, count) {
  const frames = join(work, "frames");
  mkdirSync(frames);
  execFileSync("ffmpeg", [
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=size=1152x864:rate=5",
    "-frames:v",
    String(baseFrames),
    "-q:v",
    "3",
    join(frames, "f%03d.jpg"),
  ]);
  const bases = readdirSync(frames)
    .sort()
    .map((name) => readFileSync(join(frames, name)));
  const files = [];
  for (let n = 0; n < count; n += 1) {
    const folder = join(
      vault,
      "Photos",
      `roll_${String(Math.floor(n / perFolder)).padStart(3, "0")}`,
    );
    if (n % perFolder === 0) mkdirSync(folder, { recursive: true });
    const base = bases[n % bases.length];
    const text = Buffer.from(`bench image ${n}`);
    const comment = Buffer.alloc(4);
    comment.writeUInt16BE(0xfffe, 0);
    comment.writeUInt16BE(text.length + 2, 2);
    const path = join(folder, `img_${String(n).padStart(5, "0")}.jpg`);
    writeFileSync(
      path,
      Buffer.concat([base.subarray(0, 2), comment, text, base.subarray(2)]),
    );
    files.push(path);
  }
  return files;
}

// ---- The page ----

/**
 * Whether every tile inside the library's viewport shows its thumbnail and, unless `count` is
 * null, the library counts `count` assets (discovery may still run behind a painted first screen).
 */
function screenPainted(count) {
  const scroll = document.querySelector(".facet-library__scroll");
  const counted = (
    document.querySelector('[data-testid="facet-asset-count"]')?.textContent ??
    ""
  ).replace(/[,\s]/g, "");
  if (!scroll || (count !== null && !counted.startsWith(`${count}asset`)))
    return false;
  const box = scroll.getBoundingClientRect();
  const inView = [
    ...scroll.querySelectorAll('[data-testid="facet-tile"]'),
  ].filter((tile) => {
    const rect = tile.getBoundingClientRect();
    return rect.bottom > box.top && rect.top < box.bottom;
  });
  return (
    inView.length > 0 &&
    inView.every((tile) => {
      const image = tile.querySelector('[data-facet-tile-state="ready"] img');
      return (
        image !== null &&
        image.complete &&
        image.naturalWidth > 0 &&
        image.style.opacity !== "0"
      );
    })
  );
}

const dialog = (page) =>
  page.getByRole("dialog", { name: "Varaz workstation" });

/** Opens the workstation; answers the times to its first screen painted and to the whole library counted. */
async function openToFirstScreen(page) {
  const from = await pageNow(page);
  await page.getByTestId("card-facet").click();
  const first = (await paintedWhen(page, screenPainted, null)) - from;
  return {
    first,
    complete: (await paintedWhen(page, screenPainted, imageCount)) - from,
  };
}

async function closeWorkstation(page) {
  await dialog(page).getByRole("button", { name: "Close" }).click();
  await dialog(page).waitFor({ state: "detached" });
}

/**
 * Waits until the vault's background embedding pass has sent every image (`sent` counts them)
 * and says it is done; answers the wait. How soon the cold figures end decides how much of
 * the pass would otherwise still run beside the warm ones, so without this a build whose cold
 * path is faster measures its warm path beside more of the pass than its peer does.
 */
async function embeddingSettled(page, sent, expected) {
  const from = performance.now();
  const limit = 15 * 60 * 1000;
  while (sent() < expected && performance.now() - from < limit)
    await new Promise((done) => setTimeout(done, 250));
  await page.waitForFunction(
    () => {
      const state = document.querySelector(
        '[data-testid="embedding-index-bar"] .embedding-index-bar__state',
      );
      return state === null || state.textContent === "Indexed";
    },
    null,
    { timeout: limit, polling: 250 },
  );
  return performance.now() - from;
}

/** Scrolls a screen at a time to the end; answers the time, the screens and the most tiles mounted. */
async function scrollToEnd(page) {
  const from = await pageNow(page);
  let screens = 0;
  let mostMounted = 0;
  for (;;) {
    const step = await page.evaluate(() => {
      const scroll = document.querySelector(".facet-library__scroll");
      const atEnd =
        scroll.scrollTop + scroll.clientHeight >= scroll.scrollHeight - 1;
      if (!atEnd) scroll.scrollTop += scroll.clientHeight;
      return {
        atEnd,
        mounted: scroll.querySelectorAll('[data-testid="facet-tile"]').length,
      };
    });
    mostMounted = Math.max(mostMounted, step.mounted);
    if (step.atEnd) break;
    screens += 1;
    await paintedWhen(page, screenPainted, imageCount);
    mostMounted = Math.max(
      mostMounted,
      await page.evaluate(
        () =>
          document.querySelectorAll(
            '.facet-library__scroll [data-testid="facet-tile"]',
          ).length,
      ),
    );
  }
  return { ms: (await pageNow(page)) - from, screens, mostMounted };
}

const tilesInView = (page) =>
  page.evaluate(() => {
    const scroll = document.querySelector(".facet-library__scroll");
    const box = scroll.getBoundingClientRect();
    return [...scroll.querySelectorAll('[data-testid="facet-tile"]')].filter(
      (tile) => {
        const rect = tile.getBoundingClientRect();
        return rect.bottom > box.top && rect.top < box.bottom;
      },
    ).length;
  });

// ---- The profile ----

/** From the next navigation on, the page notes every bridge call (what, start, answer) and keeps every resource timing. */
async function noteBridgeCalls(page) {
  await page.addInitScript(() => {
    window.__benchCalls = [];
    performance.setResourceTimingBufferSize(1_000_000);
    const plain = window.fetch.bind(window);
    window.fetch = async (url, init) => {
      if (url !== "/__bridge/call") return plain(url, init);
      const body = JSON.parse(init.body);
      const what =
        body.cmd ??
        `${body.service ?? body.kind}.${body.op ?? body.event ?? ""}`;
      const call = { what, began: performance.now() };
      window.__benchCalls.push(call);
      const response = await plain(url, init);
      call.answered = performance.now();
      return response;
    };
  });
}

const quantile = (values, q) =>
  [...values].sort((a, b) => a - b)[
    Math.min(values.length - 1, Math.floor(values.length * q))
  ];

/** What the page sent between `from` and `to` (its clock), summed by command and by kind of request. */
async function printProfile(page, label, from, to) {
  const { calls, resources } = await page.evaluate(
    ([start, end]) => ({
      calls: window.__benchCalls.filter(
        (call) => call.began >= start && call.began <= end,
      ),
      resources: performance
        .getEntriesByType("resource")
        .filter((entry) => entry.startTime >= start && entry.startTime <= end)
        .map((entry) => ({
          kind: entry.name.includes("/__bridge/call")
            ? "bridge call"
            : entry.name.includes("/__scheme/facet-thumbnail/")
              ? "thumbnail image"
              : (/\/__scheme\/[^/]+/.exec(entry.name)?.[0] ??
                new URL(entry.name).pathname.split("/").slice(0, 2).join("/")),
          // Before the request left: the wait for a free connection (and its set-up).
          queued: Math.max(0, entry.requestStart - entry.startTime),
          served: Math.max(0, entry.responseEnd - entry.requestStart),
          cached: entry.transferSize === 0 && entry.decodedBodySize > 0,
          began: entry.startTime,
          ended: entry.responseEnd,
        })),
    }),
    [from, to],
  );
  const span = Math.max(1, to - from);
  console.log(
    `  [profile] ${label}: ${calls.length} bridge calls over ${ms(span)}`,
  );
  const byWhat = new Map();
  for (const call of calls) {
    const trip = (call.answered ?? to) - call.began;
    byWhat.set(call.what, [...(byWhat.get(call.what) ?? []), trip]);
  }
  for (const [what, trips] of [...byWhat].sort(
    (a, b) => b[1].length - a[1].length,
  ))
    console.log(
      `    ${String(trips.length).padStart(6)} × ${what}: median ${ms(median(trips))}, p90 ${ms(quantile(trips, 0.9))}, sum ${ms(trips.reduce((sum, trip) => sum + trip, 0))}`,
    );
  const edges = calls
    .flatMap((call) => [
      [call.began, 1],
      [call.answered ?? to, -1],
    ])
    .sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let open = 0;
  let most = 0;
  for (const [, step] of edges) most = Math.max(most, (open += step));
  console.log(`    most bridge calls in flight at once: ${most}`);
  const byKind = new Map();
  for (const entry of resources)
    byKind.set(entry.kind, [...(byKind.get(entry.kind) ?? []), entry]);
  for (const [kind, entries] of byKind) {
    const fetched = entries.filter((entry) => !entry.cached);
    console.log(
      `    requests "${kind}": ${entries.length} (${entries.length - fetched.length} from the browser's cache); wait for a connection median ${ms(median(fetched.map((entry) => entry.queued)) ?? 0)}, p90 ${ms(
        quantile(
          fetched.map((entry) => entry.queued),
          0.9,
        ) ?? 0,
      )}; served median ${ms(median(fetched.map((entry) => entry.served)) ?? 0)}`,
    );
  }
}

/** The page's JavaScript profiler, started; `stop` prints the functions that took the most time of their own. */
async function startCpuProfile(page) {
  const session = await page.context().newCDPSession(page);
  await session.send("Profiler.enable");
  await session.send("Profiler.setSamplingInterval", { interval: 500 });
  await session.send("Profiler.start");
  return {
    async stop(label) {
      const { profile: taken } = await session.send("Profiler.stop");
      await session.detach();
      const self = new Map();
      const byId = new Map(taken.nodes.map((node) => [node.id, node]));
      let total = 0;
      taken.samples.forEach((id, at) => {
        const frame = byId.get(id).callFrame;
        const key = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber + 1}`;
        const spent = (taken.timeDeltas[at] ?? 0) / 1000;
        total += spent;
        self.set(key, (self.get(key) ?? 0) + spent);
      });
      console.log(
        `  [profile] most self time in the page during ${label} (ms, of ${ms(total)} sampled):`,
      );
      for (const [key, spent] of [...self]
        .sort((a, b) => b[1] - a[1])
        .slice(0, 15))
        console.log(`    ${spent.toFixed(1).padStart(8)} ${key}`);
    },
  };
}

// ---- The peers ----

function vipsRate(files, work) {
  const out = join(work, "vips");
  mkdirSync(out);
  const began = performance.now();
  // One process over every file, as a person would run it on a folder.
  execFileSync(
    "vipsthumbnail",
    ["-s", "256", "-o", `${out}/%s.jpg[Q=82,strip]`, ...files],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  return files.length / ((performance.now() - began) / 1000);
}

/** The generation folder the catalog reads now: the one with the newest segment. */
function currentGeneration(home) {
  const found = execFileSync(
    "find",
    [
      home,
      "-type",
      "f",
      "-path",
      "*/generations/*",
      "-name",
      "segment-*",
      "-printf",
      "%T@ %h\n",
    ],
    { encoding: "utf8" },
  )
    .split("\n")
    .filter(Boolean)
    .map((line) => ({
      at: Number(line.slice(0, line.indexOf(" "))),
      dir: line.slice(line.indexOf(" ") + 1),
    }))
    .sort((a, b) => b.at - a.at);
  return found[0]?.dir ?? null;
}

const segmentLines = (dir) =>
  readdirSync(dir)
    .filter((name) => name.startsWith("segment-"))
    .reduce(
      (sum, name) =>
        sum +
        readFileSync(join(dir, name), "utf8").split("\n").filter(Boolean)
          .length,
      0,
    );

/** Every page of a reader session on the vault's catalog; answers the median page time and its size. */
async function catalogPages(page, vault) {
  const authority = await invokeInPage(page, "facet_vault_authority_open", {
    shellSelectedVaultRoot: vault,
  });
  const runtimeEpoch = "facet_runtime_epoch_1";
  const opened = await invokeInPage(page, "facet_catalog_index_open", {
    vaultAuthoritySessionId: authority.authoritySessionId,
    runtimeEpoch,
    access: "reader",
  });
  const times = [];
  const sizes = [];
  let cursor = opened.cursor;
  while (cursor) {
    const answer = await bridge(page, {
      kind: "invoke",
      cmd: "facet_catalog_index_read_batch",
      args: { sessionId: opened.sessionId, cursor },
    });
    if (!answer.ok)
      throw new Error(
        `facet_catalog_index_read_batch failed: ${JSON.stringify(answer.error)}`,
      );
    times.push(answer.ms);
    sizes.push(answer.value.entries.length);
    cursor = answer.value.nextCursor ?? answer.value.next_cursor ?? null;
  }
  await invokeInPage(page, "facet_catalog_index_abort", {
    sessionId: opened.sessionId,
  }).catch(() => {});
  return {
    entryCount: opened.entryCount ?? opened.entry_count,
    pages: times.length,
    medianMs: median(times),
    medianSize: median(sizes),
  };
}

// ---- The run ----

/**
 * One build on its own copy of the vault and its own data folders: the open and scroll figures
 * and the catalog page, as the build's UI and core give them.
 */
async function measure(paths, work, source, label, withoutEmbedding = false) {
  const vault = join(work, `vault-${label}`);
  execFileSync("cp", ["-a", source, vault]);
  const home = join(work, `home-${label}`);
  const bench = await openBench(paths, home, vault);
  const { page } = bench;
  // The vault's background embedding pass sends each image to the fake service while the
  // workstation is measured; how many it sent during each figure shows where the two overlap.
  const embedSent = () =>
    bench.fake.state.log.filter((entry) =>
      entry.path.startsWith("/api/embedding/embed_"),
    ).length;
  const during = async (work) => {
    const before = embedSent();
    const value = await work();
    return { ...value, embedded: embedSent() - before };
  };
  // Without the pass's image work: the service's extension list names Markdown alone, for every
  // fetch of it (three at each start of the page).
  if (withoutEmbedding)
    for (let n = 0; n < 30; n += 1)
      bench.fake.state.overrides.whitelist.push({
        body: { extensions_v2: ["md"] },
      });
  if (profile) await noteBridgeCalls(page);
  try {
    await page.reload();
    await page.getByTestId("vault-title").waitFor({ timeout: 120_000 });
    const back = page
      .getByTestId("files-view")
      .getByRole("button", { name: "Back" });
    if (await back.isVisible()) await back.click();

    const coldFrom = await pageNow(page);
    const cold = await during(() => openToFirstScreen(page));
    if (profile)
      await printProfile(
        page,
        `${label}, cold open to the library complete`,
        coldFrom,
        coldFrom + cold.complete,
      );
    const firstScreenTiles = await tilesInView(page);
    const scrollFrom = await pageNow(page);
    const cpu = profile ? await startCpuProfile(page) : null;
    const scrolled = await during(() => scrollToEnd(page));
    if (cpu) await cpu.stop(`${label}, the scroll`);
    if (profile)
      await printProfile(
        page,
        `${label}, the scroll`,
        scrollFrom,
        scrollFrom + scrolled.ms,
      );
    const settled = await embeddingSettled(
      page,
      embedSent,
      withoutEmbedding ? 0 : imageCount,
    );
    await closeWorkstation(page);
    const warmOpens = [];
    for (let run = 0; run < warmRuns; run += 1) {
      warmOpens.push(await during(() => openToFirstScreen(page)));
      await closeWorkstation(page);
    }
    const warm = {
      first: median(warmOpens.map((open) => open.first)),
      complete: median(warmOpens.map((open) => open.complete)),
      embedded: warmOpens.reduce((sum, open) => sum + open.embedded, 0),
      each: warmOpens.map((open) => open.first),
    };
    await page.reload();
    await page.getByTestId("vault-title").waitFor({ timeout: 120_000 });
    if (await back.isVisible()) await back.click();
    const reloaded = await during(() => openToFirstScreen(page));
    await closeWorkstation(page);
    const embeddedInAll = embedSent();
    const catalog = await catalogPages(page, vault);
    return {
      label,
      cold,
      warm,
      reloaded,
      firstScreenTiles,
      scrolled,
      appRate: (imageCount - firstScreenTiles) / (scrolled.ms / 1000),
      catalog,
      embeddedInAll,
      settled,
      generation: currentGeneration(home),
      load: uptime(),
    };
  } finally {
    await bench.close();
  }
}

function report(run, vips) {
  const { cold, warm, reloaded, scrolled } = run;
  console.log(`[${run.label}] uptime at its end: ${run.load}`);
  console.log(
    `[${run.label}] open -> first screen painted (${run.firstScreenTiles} tiles): cold ${ms(cold.first)}, warm ${ms(warm.first)} (median of ${warmRuns}: ${warm.each.map((value) => value.toFixed(0)).join(", ")} ms), warm after a reload ${ms(reloaded.first)}`,
  );
  console.log(
    `[${run.label}] open -> library complete (${imageCount} assets counted, first screen painted): cold ${ms(cold.complete)}, warm ${ms(warm.complete)}, warm after a reload ${ms(reloaded.complete)}`,
  );
  console.log(
    `[${run.label}] images the embedding pass sent meanwhile: ${cold.embedded} during the cold open, ${scrolled.embedded} during the scroll, ${warm.embedded} during the warm opens, ${reloaded.embedded} during the open after a reload (${run.embeddedInAll} in the whole run; the warm figures waited ${ms(run.settled)} after the scroll for the pass to end)`,
  );
  console.log(
    `[${run.label}] scroll to the end: ${scrolled.screens} screens in ${ms(scrolled.ms)}, at most ${scrolled.mostMounted} tiles mounted (limit 120)`,
  );
  console.log(
    `[${run.label}]   cold thumbnails: ${run.appRate.toFixed(1)}/s; vipsthumbnail -s 256 (Q 82, stripped) on the same ${imageCount} files: ${vips.toFixed(1)}/s; ratio ${ratio(run.appRate, vips)}`,
  );
  const { catalog, generation } = run;
  const appPer120 =
    (catalog.medianMs / Math.max(1, catalog.medianSize)) * page_entries;
  console.log(
    `[${run.label}] catalog of ${catalog.entryCount} entries: ${catalog.pages} pages of facet_catalog_index_read_batch, median ${ms(catalog.medianMs)} for ${catalog.medianSize} entries (bridge round trip included) = ${ms(appPer120)} per ${page_entries}`,
  );
  if (!generation) {
    console.log(
      "  no catalog generation found below the app data folder: the baseline did not run",
    );
    return;
  }
  const lines = segmentLines(generation);
  const pythonMs = Number(
    execFileSync(
      "/usr/bin/python3",
      [join(repo, "bench/media/json_lines_baseline.py"), generation, "5"],
      { encoding: "utf8" },
    ).trim(),
  );
  const pythonPer120 = (pythonMs / Math.max(1, lines)) * page_entries;
  console.log(
    `[${run.label}]   json_lines_baseline.py over the same generation: ${ms(pythonMs)} for ${lines} lines (median of 5) = ${ms(pythonPer120)} per ${page_entries}; ratio ${ratio(appPer120, pythonPer120)}`,
  );
}

/** Each figure of this build beside the peer build's from the same run (this / peer). */
function compare(mine, peer) {
  const row = (name, value, peerValue) =>
    console.log(
      `  ${name}: ${ms(value)} vs peer ${ms(peerValue)}; ratio ${ratio(value, peerValue)}`,
    );
  console.log(
    "this build beside the peer build (ratio below 1: this build is faster):",
  );
  row("open -> first screen, cold", mine.cold.first, peer.cold.first);
  row("open -> library complete, cold", mine.cold.complete, peer.cold.complete);
  row("open -> first screen, warm", mine.warm.first, peer.warm.first);
  row("open -> library complete, warm", mine.warm.complete, peer.warm.complete);
  row(
    "open -> library complete, warm after a reload",
    mine.reloaded.complete,
    peer.reloaded.complete,
  );
  row(
    "scroll to the end (cold thumbnails)",
    mine.scrolled.ms,
    peer.scrolled.ms,
  );
  console.log(
    `  cold thumbnails: ${mine.appRate.toFixed(1)}/s vs peer ${peer.appRate.toFixed(1)}/s; ratio ${ratio(mine.appRate, peer.appRate)} (above 1: this build is faster)`,
  );
}

const paths = benchPaths();
// An earlier build to measure beside this one: its UI (`--peer-ui`, a copy of an earlier
// ui/dist) and, optionally, its core (`--peer-bin`; this build's core otherwise).
const peerUi = option("peer-ui", "");
const peerBin = option("peer-bin", "");
// `--peer-without-embedding`: the peer runs with no image for the embedding pass, so with
// `--peer-ui` set to this build's UI it shows what the pass costs this build's figures.
const peerWithoutEmbedding = process.argv.includes("--peer-without-embedding");
const peerPaths = peerUi
  ? {
      ...paths,
      uiDir: peerUi,
      ...(peerBin
        ? {
            bin: peerBin,
            invokeBin: join(dirname(peerBin), "quorvantis-invoke"),
          }
        : {}),
    }
  : null;
describeRun(paths);
if (peerPaths)
  console.log(
    `peer: ${peerPaths.bin} with ${peerPaths.uiDir}${peerWithoutEmbedding ? ", its embedding pass given no image" : ""}`,
  );
const work = mkdtempSync(join(tmpdir(), "qv-bench-media-"));
const source = join(work, "vault");
try {
  const files = writeImages(source, work, imageCount);
  const bytes = files.reduce((sum, file) => sum + statSync(file).size, 0);
  console.log(
    `vault: ${imageCount} JPEGs of 1152 × 864 (${(bytes / 1e6).toFixed(0)} MB) in folders of ${perFolder}`,
  );
  // Each build reads a copy of the images it has just made, so both start with them in the
  // file cache whichever goes first.
  const peer = peerPaths
    ? await measure(peerPaths, work, source, "peer", peerWithoutEmbedding)
    : null;
  const mine = await measure(paths, work, source, "this");
  const vips = vipsRate(files, work);
  if (peer) report(peer, vips);
  report(mine, vips);
  if (peer) compare(mine, peer);
  console.log(`uptime after: ${uptime()}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}

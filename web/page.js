'use strict';
// The page: files in, what they hold and a picture of each disk out, and
// conversions. The program's module runs in a worker (workerMain below), so
// that the page answers while a large capture is read; every message about a
// disk comes from the module, in the catalog's language.

// ---------------------------------------------------------------------------
// The worker: the module over the files the page gives it.

function workerMain() {
  let zota = null;
  const listed = new Map();  // listing key -> file object of the JSON document
  let companions = {};

  function call(name, request) {
    const text = JSON.stringify(request);
    const length = zota.lengthBytesUTF8(text) + 1;
    const at = zota._malloc(length);
    zota.stringToUTF8(text, at, length);
    try {
      return JSON.parse(zota.UTF8ToString(zota['_' + name](at)));
    } finally {
      zota._free(at);
    }
  }

  function language(code) {
    const text = code === 'ja' ? 'ja' : 'en';
    const at = zota._malloc(3);
    zota.stringToUTF8(text, at, 3);
    zota._zota_language(at);
    zota._free(at);
  }

  function addFiles(files) {
    for (const file of files) {
      const bytes = new Uint8Array(file.bytes);
      const name = file.name;
      const length = zota.lengthBytesUTF8(name) + 1;
      const at = zota._malloc(length);
      zota.stringToUTF8(name, at, length);
      const room = zota._zota_file(at, bytes.length);
      zota._free(at);
      if (!room && bytes.length) throw new Error('out of memory');
      zota.HEAPU8.set(bytes, room);
    }
  }

  // Every image the files make: the files no other one reads, each disk of a
  // multi-disk file on its own.
  function listAll(settings) {
    companions = call('zota_companions', settings);
    if (companions.error) return { error: companions.error };
    const images = [];
    for (const name of settings.names) {
      if (companions[name]) continue;
      const first = list(name, undefined, settings);
      images.push(first);
      for (let entry = 1; entry < (first.entries || 1); ++entry) images.push(list(name, entry, settings));
    }
    return { images, companions };
  }

  function list(name, entry, settings) {
    // A file listed before is listed again only when the files it reads changed.
    const reads = Object.keys(companions).filter((other) => companions[other] === name);
    const key = JSON.stringify([name, entry, settings.geometry, settings.density, reads]);
    if (!listed.has(key)) {
      const request = { files: [name], geometry: settings.geometry, density: settings.density };
      if (entry !== undefined) request.entry = entry;
      const document = call('zota_list', request);
      const file = document.files ? document.files[0] : { file: name, error: { message: document.error } };
      file.entry = entry === undefined ? (file.entry || 0) : entry;
      listed.set(key, file);
    }
    return listed.get(key);
  }

  self.onmessage = async (event) => {
    const m = event.data;
    try {
      if (m.op === 'init') {
        zota = await createZota({ wasmBinary: new Uint8Array(m.wasm) });
        zota.onProgress = (done, total) => self.postMessage({ op: 'progress', id: self.current, done, total });
        language(m.language);
        const tables = call('zota_tables', {});
        self.postMessage({ op: 'ready', tables });
        return;
      }
      self.current = m.id;
      if (m.op === 'language') {
        language(m.language);
        listed.clear();
        self.postMessage({ op: 'done', id: m.id });
      } else if (m.op === 'add') {
        addFiles(m.files);
        self.postMessage({ op: 'done', id: m.id });
      } else if (m.op === 'list') {
        self.postMessage({ op: 'done', id: m.id, result: listAll(m.settings) });
      } else if (m.op === 'convert') {
        const started = performance.now();
        const result = call('zota_convert', m.request);
        result.ms = performance.now() - started;
        let output = null;
        if (result.size) {
          output = zota.HEAPU8.slice(zota._zota_output_data(), zota._zota_output_data() + result.size).buffer;
          zota._zota_output_free();
        }
        self.postMessage({ op: 'done', id: m.id, result, output }, output ? [output] : []);
      }
    } catch (e) {
      self.postMessage({ op: 'done', id: m.id, failed: String(e && e.message || e) });
    }
  };
}

if (typeof document !== 'undefined') pageMain();

// ---------------------------------------------------------------------------
// The page.

function pageMain() {
  const TEXT = {
    en: {
      intro: 'Converts and inspects floppy-disk images. Everything happens in this page: nothing is uploaded.',
      language: 'Language', images: 'Images', 'images-read': 'Images read',
      drop: 'Drop image files here, several at once if you like: a KryoFlux set as all its files, an index file with its .DAT.',
      choose: 'Choose files…', settings: 'Conversion', type: 'Output type',
      geometry: 'Geometry of a headerless image (-GEOMETRY)', 'geometry-help': 'Empty: as the file’s size says.',
      density: 'Density (-DENSITY)', 'density-auto': 'as the image says',
      footer: 'The page makes no request once it is loaded; the files you give it stay on this computer.',
      loading: 'Loading…', ready: 'Ready. Drop or choose files.', reading: 'Reading {n} files…',
      read: '{n} images read.', keeps: 'Keeps {what}.',
      file: 'File', container: 'Container', layout: 'Layout', disk: 'Disk', diskOf: '{k} of {n}',
      protect: 'Write protected', yes: 'yes', no: 'no', densityRow: 'Density', comment: 'Comment',
      geometryRow: 'Geometry', geometryText: '{c} cylinders × {h} heads, {t} track slots, {s} sectors per track, {b} bytes per sector',
      varying: 'varying', total: 'Holds', totalText: '{t} tracks, {s} sectors, {b} bytes, {d} deleted, {e} with an error status',
      flux: 'Flux capture', fluxText: '{r} revolutions read, data rate {k} kbit/s', with: 'Read with', warnings: 'Warnings',
      readers: 'What each reader said', picture: 'Picture of the disk',
      pictureHelp: 'Each row is a cylinder, each cell a sector in the order it lies on the track. Arrow keys move between sectors.',
      head: 'Head {h}', cylinder: 'Cylinder {c}',
      absentTrack: 'no track', damaged: 'Damaged sectors', noDamage: 'No damaged sector.',
      where: 'cylinder {c}, head {h}: ID {id}, {state}',
      convert: 'Convert to {type}', converting: 'Converting…', download: 'Download {name}',
      progress: 'Track {done} of {total}', failed: 'The page could not do it: {why}',
      notKept: 'What {type} did not keep:', allKept: 'Everything the source holds was kept.',
      state: { good: 'good', deleted: 'deleted data', 'id-crc': 'ID CRC error', 'data-crc': 'data CRC error',
        'no-data': 'no data', filled: 'filled', other: 'other error status', absent: 'absent' },
    },
    ja: {
      intro: 'フロッピーディスクイメージを変換し、中身を調べます。処理はすべてこのページの中で行われ、何もアップロードされません。',
      language: '言語', images: 'イメージ', 'images-read': '読み込んだイメージ',
      drop: 'ここにイメージファイルをドロップしてください(複数可)。KryoFlux のセットは全ファイルを、インデックスファイルは .DAT と一緒に。',
      choose: 'ファイルを選択…', settings: '変換', type: '出力形式',
      geometry: 'ヘッダーのないイメージのジオメトリ (-GEOMETRY)', 'geometry-help': '空欄: ファイルサイズから判断します。',
      density: '密度 (-DENSITY)', 'density-auto': 'イメージのとおり',
      footer: 'このページは読み込み後に通信を一切行いません。渡したファイルはこのコンピューターから出ません。',
      loading: '読み込み中…', ready: '準備ができました。ファイルをドロップするか選択してください。', reading: '{n} 個のファイルを読み込み中…',
      read: '{n} 個のイメージを読み込みました。', keeps: '保持するもの: {what}',
      file: 'ファイル', container: 'コンテナー', layout: 'レイアウト', disk: 'ディスク', diskOf: '{n} 枚中 {k} 枚目',
      protect: '書き込み禁止', yes: 'はい', no: 'いいえ', densityRow: '密度', comment: 'コメント',
      geometryRow: 'ジオメトリ', geometryText: '{c} シリンダー × {h} ヘッド、{t} トラックスロット、トラックあたり {s} セクター、セクターあたり {b} バイト',
      varying: '不定', total: '内容', totalText: '{t} トラック、{s} セクター、{b} バイト、削除 {d}、エラーステータス {e}',
      flux: '磁束キャプチャー', fluxText: '{r} 回転を読み込み、データレート {k} kbit/s', with: '読み込み', warnings: '警告',
      readers: '各リーダーの結果', picture: 'ディスクの図',
      pictureHelp: '各行がシリンダー、各セルがトラック上の並び順のセクターです。矢印キーでセクター間を移動できます。',
      head: 'ヘッド {h}', cylinder: 'シリンダー {c}',
      absentTrack: 'トラックなし', damaged: '損傷したセクター', noDamage: '損傷したセクターはありません。',
      where: 'シリンダー {c}、ヘッド {h}: ID {id}、{state}',
      convert: '{type} に変換', converting: '変換中…', download: '{name} をダウンロード',
      progress: 'トラック {done} / {total}', failed: 'ページで処理できませんでした: {why}',
      notKept: '{type} が保持しなかったもの:', allKept: '元のイメージの内容はすべて保持されました。',
      state: { good: '正常', deleted: '削除データ', 'id-crc': 'ID CRC エラー', 'data-crc': 'データ CRC エラー',
        'no-data': 'データなし', filled: '埋め込み', other: 'その他のエラー', absent: 'なし' },
    },
  };
  const STATES = ['good', 'deleted', 'id-crc', 'data-crc', 'no-data', 'filled', 'other', 'absent'];

  const $ = (id) => document.getElementById(id);
  let lang = (navigator.language || 'en').toLowerCase().startsWith('ja') ? 'ja' : 'en';
  const t = (key, values) => {
    let text = TEXT[lang][key] ?? TEXT.en[key];
    for (const [k, v] of Object.entries(values || {})) text = text.split('{' + k + '}').join(String(v));
    return text;
  };
  const stateName = (state) => TEXT[lang].state[state];
  const hex2 = (v) => v.toString(16).toUpperCase().padStart(2, '0');

  function element(tag, attributes, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') e.className = v;
      else if (k === 'text') e.textContent = v;
      else e.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children) if (c !== null && c !== undefined) e.append(c);
    return e;
  }

  // --- the worker and its answers ---
  let worker = null;
  let tables = { types: [], layouts: [] };
  let nextId = 1;
  const waiting = new Map();

  function ask(op, fields, onProgress) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject, onProgress });
      worker.postMessage(Object.assign({ op, id }, fields), fields.transfer || []);
    });
  }

  async function runtime() {
    const split = $('zota-runtime');
    if (split) {
      const names = JSON.parse(split.textContent);
      const [module, wasm] = await Promise.all([
        fetch(names.module).then((r) => r.text()),
        fetch(names.wasm).then((r) => r.arrayBuffer()),
      ]);
      return { module, wasm };
    }
    const text = $('zota-wasm').textContent.trim();
    const binary = atob(text);
    const wasm = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) wasm[i] = binary.charCodeAt(i);
    return { module: $('zota-module').textContent, wasm: wasm.buffer };
  }

  async function start() {
    relabel();
    const { module, wasm } = await runtime();
    const code = module + '\n;(' + workerMain.toString() + ')();\n';
    worker = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
    const ready = new Promise((resolve, reject) => {
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.op === 'ready') return resolve(m.tables);
        const w = waiting.get(m.id);
        if (!w) return;
        if (m.op === 'progress') return w.onProgress && w.onProgress(m.done, m.total);
        waiting.delete(m.id);
        if (m.failed) w.reject(new Error(m.failed));
        else w.resolve(m);
      };
      worker.onerror = (e) => reject(new Error(e.message));
    });
    worker.postMessage({ op: 'init', wasm, language: lang }, [wasm]);
    tables = await ready;
    fillTables();
    say(t('ready'));
    document.documentElement.dataset.ready = 'true';
    performance.mark('zota-ready');
  }

  function say(text) { $('status').textContent = text; }

  // --- labels in the chosen language ---
  function relabel() {
    document.documentElement.lang = lang;
    $('language').value = lang;
    for (const e of document.querySelectorAll('[data-text]')) e.textContent = t(e.dataset.text);
    for (const e of document.querySelectorAll('[data-label]')) e.setAttribute('aria-label', t(e.dataset.label));
    showKeeps();
  }

  function fillTables() {
    const type = $('type');
    type.replaceChildren();
    for (const row of tables.types)
      type.append(element('option', { value: row.type, text: `${row.name}: ${row.container} (.${row.extension})` }));
    const d88 = tables.types.find((row) => row.name === 'd88');
    if (d88) type.value = d88.type;
    const layouts = $('layouts');
    layouts.replaceChildren();
    for (const l of tables.layouts) layouts.append(element('option', { value: l.name, label: l.disks }));
    showKeeps();
    refreshActions();
  }

  function chosenType() { return tables.types.find((row) => String(row.type) === $('type').value); }

  function showKeeps() {
    const row = chosenType();
    $('keeps').textContent = row ? t('keeps', { what: row.keeps }) : '';
  }

  // --- files in ---
  const names = [];
  async function addFiles(fileList) {
    const files = [...fileList];
    if (!files.length || !worker) return;
    say(t('reading', { n: files.length }));
    const sent = await Promise.all(files.map(async (f) => ({ name: f.name, bytes: await f.arrayBuffer() })));
    for (const f of sent) if (!names.includes(f.name)) names.push(f.name);
    names.sort();
    await ask('add', { files: sent, transfer: sent.map((f) => f.bytes) });
    await listAll();
  }

  function settings() {
    return { names, geometry: $('geometry').value.trim(), density: $('density').value };
  }

  async function listAll() {
    if (!names.length) return;
    try {
      const { result } = await ask('list', { settings: settings() });
      if (result.error) {
        say(result.error);
        return;
      }
      show(result.images, result.companions);
      say(t('read', { n: result.images.length }));
    } catch (e) {
      say(t('failed', { why: e.message }));
    }
  }

  // --- what each image holds ---
  // An image whose listing did not change keeps its article, and with it the
  // report and download of its last conversion.
  let shown = new Map();  // listing (and the files it reads) -> article
  let articles = 0;
  function show(images, companions) {
    const list = $('images');
    const next = new Map();
    list.replaceChildren(...images.map((file) => {
      const reads = Object.keys(companions).filter((name) => companions[name] === file.file);
      const key = JSON.stringify([file, reads]);
      const article = shown.get(key) || imageArticle(file, articles++, companions);
      next.set(key, article);
      return article;
    }));
    shown = next;
    refreshActions();
  }

  function imageArticle(file, k, companions) {
    const id = 'image-' + k;
    const entries = file.entries || 1;
    const title = file.file + (entries > 1 ? ' — ' + t('disk') + ' ' + t('diskOf', { k: file.entry + 1, n: entries }) : '');
    const article = element('article', { class: 'image', 'aria-labelledby': id + '-title', 'data-file': file.file,
      'data-entry': file.entry });
    article.append(element('h3', { id: id + '-title', text: title }));
    if (file.error) {
      article.dataset.refused = 'true';
      article.append(element('p', { class: 'refusal', role: 'alert', text: file.error.message || '' }));
      if (file.error.reason) article.append(element('p', { class: 'reason', text: file.error.reason }));
      if (file.error.readers) {
        const details = element('details', { class: 'readers' }, element('summary', { text: t('readers') }));
        const ul = element('ul');
        for (const r of file.error.readers) ul.append(element('li', { text: `${r.reader}: ${r.answer}` }));
        details.append(ul);
        article.append(details);
      }
      return article;
    }
    const reads = Object.entries(companions).filter(([, owner]) => owner === file.file).map(([name]) => name);
    article.append(infoTable(file, reads), picture(file, id), damagedList(file));
    const actions = element('div', { class: 'actions' });
    const button = element('button', { type: 'button', class: 'convert' });
    const progress = element('progress', { hidden: true, max: 1, value: 0, 'aria-label': t('converting') });
    const download = element('a', { class: 'button download', hidden: true });
    actions.append(button, progress, download);
    const report = element('div', { class: 'report', role: 'status', 'aria-live': 'polite' });
    article.append(actions, report);
    button.addEventListener('click', () => convert(file, button, progress, download, report));
    return article;
  }

  function row(table, head, value) {
    table.append(element('tr', {}, element('th', { scope: 'row', text: head }), element('td', { text: value })));
  }

  function infoTable(file, reads) {
    const table = element('table', { class: 'info' });
    const body = element('tbody');
    table.append(body);
    row(body, t('file'), file.file);
    if (reads.length) row(body, t('with'), reads.join(', '));
    row(body, t('container'), file.container);
    if (file.layout) row(body, t('layout'), file.layout);
    if ((file.entries || 1) > 1) row(body, t('disk'), t('diskOf', { k: file.entry + 1, n: file.entries }));
    row(body, t('protect'), file.write_protected ? t('yes') : t('no'));
    row(body, t('densityRow'), file.density ?? '—');
    if (file.comment) row(body, t('comment'), file.comment.text ?? file.comment.hex);
    const g = file.geometry;
    row(body, t('geometryRow'), t('geometryText', { c: g.cylinders, h: g.heads, t: g.track_slots,
      s: g.sectors_per_track ?? t('varying'), b: g.sector_size ?? t('varying') }));
    const captured = file.tracks.filter((track) => track.capture);
    if (captured.length) {
      const revolutions = [...new Set(captured.map((track) => track.capture.revolutions))].sort((a, b) => a - b);
      const rates = [...new Set(captured.map((track) => track.capture.data_rate).filter((r) => r))].sort((a, b) => a - b);
      row(body, t('flux'), t('fluxText', { r: revolutions.join('–'), k: rates.join(', ') || '—' }));
    }
    const n = file.total;
    row(body, t('total'), t('totalText', { t: n.tracks, s: n.sectors, b: n.bytes, d: n.deleted, e: n.with_error }));
    if (file.warnings.length) row(body, t('warnings'), file.warnings.map((w) => w.text).join('\n'));
    return table;
  }

  function stateOf(s) {
    if (s.status === 0xA0) return 'id-crc';
    if (s.status === 0xB0) return 'data-crc';
    if (s.status === 0xF0 || s.status === 0xE0) return 'no-data';
    if (s.status !== 0 && s.status !== 0x10) return 'other';
    if (s.deleted || s.status === 0x10) return 'deleted';
    if (s.fill !== null) return 'filled';
    return 'good';
  }

  const idText = (s) => [s.c, s.h, s.r, s.n].map(hex2).join('.');

  function cellLabel(track, s, state) {
    return `C ${hex2(s.c)} H ${hex2(s.h)} R ${hex2(s.r)} N ${hex2(s.n)} (${t('cylinder', { c: track.cylinder })}, ` +
      `${t('head', { h: track.head })}): ${stateName(state)}` + (s.fill !== null ? ` (0x${hex2(s.fill)})` : '');
  }

  // Cylinders by heads, one cell a sector; one tab stop, arrow keys within.
  function picture(file, id) {
    const figure = element('figure', { class: 'disk', 'aria-labelledby': id + '-picture' });
    figure.append(element('figcaption', { id: id + '-picture' }, element('strong', { text: t('picture') }),
      element('span', { class: 'visually-hidden', text: ' ' + t('pictureHelp') })));
    const legend = element('ul', { class: 'legend', 'aria-hidden': 'true' });
    for (const state of STATES) legend.append(element('li', { 'data-state': state, text: stateName(state) }));
    figure.append(legend);
    const tip = element('p', { class: 'tip', 'aria-live': 'polite' });
    const byPlace = new Map(file.tracks.map((track) => [track.cylinder + '/' + track.head, track]));
    const heads = Math.max(file.geometry.heads, 1);
    const cylinders = file.geometry.cylinders;
    const grids = element('div', { style: 'display:flex;flex-wrap:wrap;gap:0 2rem' });
    const rows = [];  // [head][cylinder] -> cells
    for (let h = 0; h < heads; ++h) {
      const table = element('table', {}, element('caption', { text: t('head', { h }) }));
      const body = element('tbody');
      table.append(body);
      rows[h] = [];
      for (let c = 0; c < cylinders; ++c) {
        const track = byPlace.get(c + '/' + h);
        const td = element('td');
        const cells = [];
        if (!track) {
          cells.push(element('span', { class: 'cell', role: 'img', tabindex: -1, 'data-state': 'absent',
            title: t('absentTrack'), 'aria-label': `${t('cylinder', { c })}, ${t('head', { h })}: ${t('absentTrack')}` }));
        } else {
          for (const s of track.sectors) {
            const state = stateOf(s);
            const label = cellLabel(track, s, state);
            cells.push(element('span', { class: 'cell', role: 'img', tabindex: -1, 'data-state': state,
              'data-id': idText(s), title: label, 'aria-label': label }));
          }
        }
        td.append(...cells);
        rows[h][c] = cells;
        body.append(element('tr', {}, element('th', { scope: 'row', text: String(c) }), td));
      }
      grids.append(table);
    }
    const first = rows[0] && rows[0][0] && rows[0][0][0];
    if (first) first.tabIndex = 0;
    grids.addEventListener('keydown', (event) => {
      const cell = event.target.closest('.cell');
      if (!cell) return;
      let h = 0, c = 0, k = 0;
      find: for (h = 0; h < rows.length; ++h)
        for (c = 0; c < rows[h].length; ++c)
          if ((k = rows[h][c].indexOf(cell)) >= 0) break find;
      const moves = { ArrowRight: [0, 0, 1], ArrowLeft: [0, 0, -1], ArrowDown: [0, 1, 0], ArrowUp: [0, -1, 0],
        PageDown: [1, 0, 0], PageUp: [-1, 0, 0] };
      const move = moves[event.key];
      if (!move) return;
      event.preventDefault();
      const nh = Math.min(Math.max(h + move[0], 0), rows.length - 1);
      const nc = Math.min(Math.max(c + move[1], 0), rows[nh].length - 1);
      const line = rows[nh][nc];
      const nk = Math.min(Math.max(k + move[2], 0), line.length - 1);
      const next = line[nk];
      if (!next) return;
      cell.tabIndex = -1;
      next.tabIndex = 0;
      next.focus();
    });
    const tell = (event) => {
      const cell = event.target.closest && event.target.closest('.cell');
      if (cell) tip.textContent = cell.getAttribute('aria-label');
    };
    grids.addEventListener('focusin', tell);
    grids.addEventListener('mouseover', tell);
    figure.append(grids, tip);
    return figure;
  }

  function damagedList(file) {
    const section = element('div', { class: 'damaged' }, element('h4', { text: t('damaged') }));
    const ul = element('ul');
    for (const track of file.tracks)
      for (const s of track.sectors) {
        const state = stateOf(s);
        if (['good', 'filled', 'deleted'].includes(state)) continue;
        ul.append(element('li', { 'data-state': state,
          text: t('where', { c: track.cylinder, h: track.head, id: idText(s), state: stateName(state) }) }));
      }
    section.append(ul.children.length ? ul : element('p', { text: t('noDamage') }));
    return section;
  }

  // --- conversions ---
  function refreshActions() {
    const row = chosenType();
    for (const button of document.querySelectorAll('button.convert')) {
      button.textContent = row ? t('convert', { type: row.name }) : '';
      button.disabled = !row;
    }
  }

  function outputName(file, row) {
    const stem = file.file.replace(/\.[^.]*$/, '') || file.file;
    return stem + ((file.entries || 1) > 1 ? '-' + file.entry : '') + '.' + row.extension;
  }

  async function convert(file, button, progress, download, report) {
    const row = chosenType();
    if (!row) return;
    button.disabled = true;
    download.hidden = true;
    if (download.href) URL.revokeObjectURL(download.href);
    download.removeAttribute('href');
    report.textContent = t('converting');
    const started = performance.now();
    const request = { file: file.file, type: row.type, geometry: settings().geometry, density: settings().density };
    if ((file.entries || 1) > 1) request.entry = file.entry;
    try {
      const { result, output } = await ask('convert', { request }, (done, total) => {
        // Shown once a flux capture's decoding tells how far it got.
        progress.hidden = false;
        progress.max = total;
        progress.value = done;
        progress.setAttribute('aria-valuetext', t('progress', { done, total }));
      });
      report.replaceChildren();
      if (result.error) throw new Error(result.error);
      // Offered only when the image was written and read back equal.
      const written = result.exit_code === 0 && output !== null;
      report.append(element('p', { class: written ? 'done' : 'refusal', role: written ? null : 'alert',
        text: result.message }));
      if (result.told.length) {
        const ul = element('ul', { class: 'reason' });
        for (const line of result.told) ul.append(element('li', { text: line }));
        report.append(ul);
      }
      if (written) {
        // The -VERBOSE summary: what was written, then each thing the target did not keep.
        const [wrote, ...lost] = result.not_kept;
        if (wrote) report.append(element('p', { class: 'wrote', text: wrote }));
        if (lost.length) {
          report.append(element('p', { text: t('notKept', { type: row.name }) }));
          const ul = element('ul', { class: 'not-kept' });
          for (const line of lost) ul.append(element('li', { text: line }));
          report.append(ul);
        } else {
          report.append(element('p', { class: 'all-kept', text: t('allKept') }));
        }
        if (result.damage.length) {
          const ul = element('ul', { class: 'damage' });
          for (const line of result.damage) ul.append(element('li', { text: line }));
          report.append(ul);
        }
        const name = outputName(file, row);
        download.href = URL.createObjectURL(new Blob([output], { type: 'application/octet-stream' }));
        download.download = name;
        download.textContent = t('download', { name });
        download.hidden = false;
      }
      // From the click to the report, and the module's own part of it (make bench-web reads them).
      performance.measure('zota-convert', { start: started, end: performance.now(), detail: { module: result.ms } });
    } catch (e) {
      report.textContent = t('failed', { why: e.message });
    } finally {
      progress.hidden = true;
      button.disabled = false;
    }
  }

  // --- wiring ---
  const drop = $('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    addFiles(event.dataTransfer.files);
  });
  // A file dropped beside the zone is not opened by the browser in place of the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());
  $('files').addEventListener('change', (event) => {
    addFiles(event.target.files);
    event.target.value = '';
  });
  $('type').addEventListener('change', () => {
    showKeeps();
    refreshActions();
  });
  $('geometry').addEventListener('change', listAll);
  $('density').addEventListener('change', listAll);
  $('language').addEventListener('change', async () => {
    lang = $('language').value;
    shown.clear();  // every article is made again in the new language
    relabel();
    refreshActions();
    if (worker) {
      await ask('language', { language: lang });
      await listAll();
    }
  });

  start().catch((e) => say(t('failed', { why: e.message })));
}

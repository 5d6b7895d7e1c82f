// Loads the WebAssembly engine (core.wasm) in a page, a Web Worker or Node, and calls it by name.
//
//   const engine = await loadEngine(urlOrBytes);
//   const { result, buffers } = engine.call('inkOf', { gray: { w, h, buf: 0 } }, [grayBytes]);
//
// A call runs synchronously; a failure throws an Error with the engine's message. Buffers go in as
// Uint8Array (or any typed array or ArrayBuffer) and come out as Uint8Array copies owned by the caller.
//
// A buffer may also stay in the module's memory: with { keep: true } a call's buffers come out as Kept
// handles ({ length }), which later calls take as buffers (lent: the call leaves them as they were), so that
// a photo of many megapixels does not cross the boundary for each call. engine.read(k) copies one out;
// engine.free(k) gives its memory back (a freed handle is refused).

const isNode = typeof process !== 'undefined' && !!(process.versions && process.versions.node);

async function compile(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  const url = String(source);
  if (isNode && !/^https?:/.test(url)) {
    const fs = await import('node:fs/promises');
    const path = url.startsWith('file:') ? new URL(url) : url;
    return WebAssembly.compile(await fs.readFile(path));
  }
  const res = await fetch(url);
  if (!res.ok) throw new Error('cannot load ' + url + ': HTTP ' + res.status);
  return WebAssembly.compile(await res.arrayBuffer());
}

// The few system functions a standalone module may import: output goes to the console, nothing else exists.
function systemImports(module, getMemory, getExports) {
  const text = { 1: '', 2: '' };
  const dec = new TextDecoder();
  const wasi = {
    fd_write(fd, iovs, iovsLen, nwritten) {
      const mem = getMemory();
      const v = new DataView(mem.buffer);
      let n = 0;
      for (let i = 0; i < iovsLen; i++) {
        const p = v.getUint32(iovs + 8 * i, true);
        const len = v.getUint32(iovs + 8 * i + 4, true);
        text[fd] = (text[fd] || '') + dec.decode(new Uint8Array(mem.buffer, p, len).slice());
        n += len;
      }
      const lines = text[fd].split('\n');
      text[fd] = lines.pop();
      for (const l of lines) (fd === 2 ? console.error : console.log)(l);
      v.setUint32(nwritten, n, true);
      return 0;
    },
    fd_close: () => 0,
    fd_seek: () => 70, // ESPIPE: no files here
    fd_fdstat_get: () => 8,
    proc_exit(code) {
      throw new Error('engine exited with code ' + code);
    },
    environ_sizes_get(count, size) {
      const v = new DataView(getMemory().buffer);
      v.setUint32(count, 0, true);
      v.setUint32(size, 0, true);
      return 0;
    },
    environ_get: () => 0,
    args_sizes_get(count, size) {
      const v = new DataView(getMemory().buffer);
      v.setUint32(count, 0, true);
      v.setUint32(size, 0, true);
      return 0;
    },
    args_get: () => 0,
    clock_time_get(id, precision, out) {
      const ns = BigInt(Math.round(performance.now() * 1e6));
      new DataView(getMemory().buffer).setBigUint64(out, ns, true);
      return 0;
    },
  };
  // The codecs' C error paths (setjmp/longjmp) run through these: a call that may jump is made from here, and
  // a jump is a thrown Infinity that lands back in the caller of setjmp. Anything else thrown (an engine
  // exception, a trap) goes on as it is.
  let tempRet0 = 0;
  const env = {
    emscripten_notify_memory_growth() {},
    getTempRet0: () => tempRet0,
    setTempRet0(v) {
      tempRet0 = v;
    },
    _emscripten_throw_longjmp() {
      throw Infinity;
    },
  };
  const invoke = (index, ...args) => {
    const ex = getExports();
    const sp = ex.stackSave();
    try {
      return ex.__indirect_function_table.get(index)(...args);
    } catch (e) {
      ex.stackRestore(sp);
      if (e !== Infinity) throw e;
      ex.setThrew(1, 0);
    }
  };
  const known = { wasi_snapshot_preview1: wasi, env };
  const imports = {};
  for (const imp of WebAssembly.Module.imports(module)) {
    const fn = (known[imp.module] && known[imp.module][imp.name]) || (imp.module === 'env' && imp.name.startsWith('invoke_') ? invoke : null);
    imports[imp.module] = imports[imp.module] || {};
    imports[imp.module][imp.name] =
      fn ||
      (() => {
        throw new Error('engine called a missing import ' + imp.module + '.' + imp.name);
      });
  }
  return imports;
}

// A buffer kept in the module's memory (see engine.call's keep).
export class Kept {
  constructor(ptr, length) {
    this.ptr = ptr;
    this.length = length;
  }
  get byteLength() {
    return this.length;
  }
}

const bytesOf = (b) =>
  b instanceof Uint8Array ? b : ArrayBuffer.isView(b) ? new Uint8Array(b.buffer, b.byteOffset, b.byteLength) : new Uint8Array(b);

export async function loadEngine(source) {
  const module = await compile(source);
  let instance = null;
  const memory = () => instance.exports.memory;
  instance = await WebAssembly.instantiate(
    module,
    systemImports(module, memory, () => instance.exports),
  );
  const ex = instance.exports;
  if (ex._initialize) ex._initialize();
  const enc = new TextEncoder();
  const dec = new TextDecoder();

  function put(bytes, owned) {
    const p = ex.vl_alloc(bytes.length);
    if (!p) throw new Error('engine: out of memory');
    owned.push(p);
    new Uint8Array(memory().buffer, p, bytes.length).set(bytes);
    return p;
  }

  function call(name, args = {}, buffers = [], { keep = false } = {}) {
    const owned = [];
    try {
      const nameB = enc.encode(name);
      const argsB = enc.encode(JSON.stringify(args === undefined ? null : args));
      const pName = put(nameB, owned);
      const pArgs = put(argsB, owned);
      // Input buffers are made inside the module and filled in place; vl_call takes them over. Kept ones are
      // lent as they are.
      const table = new Uint32Array(buffers.length);
      const lent = new Uint8Array(Math.max(buffers.length, 1));
      let pTable, pLent;
      try {
        buffers.forEach((b, i) => {
          if (b instanceof Kept) {
            if (!b.ptr) throw new Error(name + ': buffer ' + i + ' was freed');
            table[i] = b.ptr;
            lent[i] = 1;
            return;
          }
          const u = bytesOf(b);
          const v = ex.vl_buf_new(u.length);
          if (!v) throw new Error(name + ': engine out of memory');
          table[i] = v;
          new Uint8Array(memory().buffer, ex.vl_buf_data(v), u.length).set(u);
        });
        pTable = put(new Uint8Array(table.buffer), owned);
        pLent = put(lent, owned);
      } catch (e) {
        table.forEach((v, i) => v && !lent[i] && ex.vl_buf_free(v));
        throw e;
      }
      const h = ex.vl_call(pName, nameB.length, pArgs, argsB.length, pTable, buffers.length, pLent);
      if (!h) throw new Error(name + ': engine out of memory');
      try {
        const mem = memory().buffer;
        const [ok, text, textLen, nbuf, tab] = new Uint32Array(mem, h, 5);
        const json = dec.decode(new Uint8Array(mem, text, textLen).slice());
        if (!ok) throw new Error(json);
        const t = new Uint32Array(mem, tab, 2 * nbuf).slice();
        const out = [];
        for (let i = 0; i < nbuf; i++) {
          if (!keep) {
            out.push(new Uint8Array(mem, t[2 * i], t[2 * i + 1]).slice());
            continue;
          }
          const k = ex.vl_keep(h, i);
          if (!k) {
            out.forEach(free);
            throw new Error(name + ': engine out of memory');
          }
          out.push(new Kept(k, t[2 * i + 1]));
        }
        return { result: JSON.parse(json), buffers: out };
      } finally {
        ex.vl_release(h);
      }
    } finally {
      for (const p of owned) ex.vl_free(p);
    }
  }

  // A copy of a kept buffer's bytes.
  function read(k) {
    if (!k.ptr) throw new Error('read: the buffer was freed');
    return new Uint8Array(memory().buffer, ex.vl_buf_data(k.ptr), k.length).slice();
  }

  function free(k) {
    if (k && k.ptr) ex.vl_buf_free(k.ptr);
    if (k) k.ptr = 0;
  }

  // module: the compiled code, which another worker may instantiate (loadEngine takes it as source).
  return { call, read, free, module };
}

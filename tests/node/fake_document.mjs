// A stand-in for the page's document in node tests: the modules touch a few elements by id (progress,
// status), each a plain object here. Import it before the app's modules.
const elements = new Map();
globalThis.document = {
  getElementById: (id) => {
    if (!elements.has(id)) elements.set(id, { id, textContent: '', className: '', hidden: false });
    return elements.get(id);
  },
};

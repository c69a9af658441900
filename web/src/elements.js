// Every pane is handed its elements the same way: its factory's first
// argument is an object of them, by name, and the pane finds nothing in the
// document by itself. main.js gathers them with elementsById.

// -> {name: the element whose id is IDS[name]} (IDS: {name: id} or a list of
// ids, each its own name). A missing element throws at once, naming it.
export function elementsById(ids) {
  const pairs = Array.isArray(ids) ? ids.map((id) => [id, id]) : Object.entries(ids);
  const found = {};
  for (const [name, id] of pairs) {
    const element = document.getElementById(id);
    if (!element) throw new Error(`the page has no element #${id}`);
    found[name] = element;
  }
  return found;
}

// Status line of the footer.
export function setStatus(text, err = false) {
  const el = document.getElementById('status');
  el.textContent = text;
  el.className = err ? 'err' : '';
}

// Shows that the bridge answers: the version comes from the native side.
const version = document.getElementById('version');
window.corvane
  .invoke('app_version')
  .then((text) => { version.textContent = text; })
  .catch((error) => { version.textContent = String(error); });

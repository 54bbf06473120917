// Every panel shows its latest reply or nothing, never an older one under a newer state: a
// reply is shown only when it answers the panel's latest request, and a change that another
// panel made, or the host coming back after a gap, clears what a panel shows.
import { changes, connection } from './http.js';

// Runs ask() and gives its result, or null when a newer ask() began meanwhile.
export function latest() {
  let asked = 0;
  const run = async (ask) => {
    const mine = ++asked;
    const result = await ask();
    return mine === asked ? result : null;
  };
  run.forget = () => { asked += 1; };
  return run;
}

// A panel's reply in place; name is the name it gives changed() for the changes it makes and
// shows itself. A request sent before another panel's change is not shown when it comes back.
// The host coming back clears the place but keeps what is in flight: the host answers that.
export function panelReply(place, name) {
  const run = latest();
  changes.addEventListener('change', (event) => {
    if (event.detail === name) return;
    run.forget();
    place.replaceChildren();
  });
  connection.addEventListener('change', (event) => {
    if (event.detail) place.replaceChildren();
  });
  return run;
}

// Says a result or a failure once, politely, to whoever listens with a screen reader; the
// panels show it to the eye.
export function announce(text) {
  const box = document.getElementById('announcer');
  box.textContent = '';
  // A text set again in the same task is not always read out again.
  requestAnimationFrame(() => { box.textContent = text; });
}

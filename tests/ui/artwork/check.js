// Pulls the icon bank into the page (index.html embeds it inline) and lays out the part asked
// for in the query, e.g. ?part=library.
const part = new URLSearchParams(location.search).get("part") || "home";
document.documentElement.dataset.part = part;
// ?game=<key> shows that game's home hero, as the page shell marks the home view.
const game = new URLSearchParams(location.search).get("game");
if (game) {
  document.getElementById("game").dataset.game = game;
  document.getElementById("game-title").textContent =
    document.querySelector(`.recent-game[data-game="${CSS.escape(game)}"]`)?.getAttribute("aria-label") ?? game;
}
const bank = await (await fetch("/tools/artwork/icon-bank.svg")).text();
document.getElementById("icon-bank-slot").outerHTML = bank;
const sheet = document.getElementById("check-icons");
for (const symbol of document.querySelectorAll(".icon-bank symbol")) {
  const figure = document.createElement("figure");
  figure.innerHTML = `<svg class="icon"><use href="#${symbol.id}"/></svg><figcaption>${symbol.id}</figcaption>`;
  sheet.append(figure);
}
document.documentElement.dataset.animations = String(document.getAnimations().length);
document.documentElement.dataset.ready = "true";

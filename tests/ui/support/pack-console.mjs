// The modpack page's launch controls and console panel, as the play module expects them in the
// modpack page's header; the module tests mount them on their own.
export const consoleMarkup = `
  <div class="pack-header-actions">
    <button type="button" id="pack-play" class="button button-primary" hidden><svg class="icon"><use href="#i-play"/></svg><span>Play</span></button>
    <button type="button" id="pack-console" class="button" aria-controls="pack-console-panel" aria-expanded="false" hidden>Console</button>
  </div>
  <p id="pack-launch-status" class="pack-launch-status" role="status" hidden></p>
  <section id="pack-console-panel" class="pack-console-panel" aria-labelledby="pack-console-title" hidden>
    <div class="pack-console-head">
      <h3 id="pack-console-title">Console</h3>
      <span id="pack-console-state" class="pack-console-state"></span>
      <div class="pack-console-tools">
        <div class="pack-console-filters" role="group" aria-label="Console sources">
          <button type="button" data-console-filter="all" aria-pressed="true">All</button>
          <button type="button" data-console-filter="launcher" aria-pressed="false">Launcher</button>
          <button type="button" data-console-filter="game" aria-pressed="false">Game</button>
        </div>
        <button type="button" id="pack-console-latest" class="pack-console-latest" aria-label="Scroll to the latest output">Latest</button>
      </div>
    </div>
    <progress id="pack-console-progress" class="pack-console-progress" max="100" value="0" aria-label="Minecraft launch progress" hidden></progress>
    <div id="pack-console-output" class="pack-console-output" tabindex="0" aria-label="Minecraft console output">
      <ol id="pack-console-lines" class="pack-console-lines"></ol>
      <p id="pack-console-empty" class="pack-console-empty">Waiting for output…</p>
    </div>
    <p id="pack-console-clipped" class="pack-console-clipped" hidden>Showing recent output. Game logs are available in Debugging.</p>
  </section>
`;

// A play button for one file: plays it through the player, or stops it while it is the one
// playing.
import { play, stop, usePlayer } from '../player.js';

export function PlayButton({ path, label }) {
  const { status } = usePlayer();
  const playingThis = status.playing && status.path === path;
  const name = label ?? path.split('/').pop();
  return (
    <button
      type="button"
      class="play-file"
      data-path={path}
      aria-label={playingThis ? `Stop ${name}` : `Play ${name}`}
      title={playingThis ? 'Stop' : 'Play'}
      onClick={() => (playingThis ? stop() : play(path))}
    >
      {playingThis ? '■' : '▶'}
    </button>
  );
}

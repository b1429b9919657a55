// An inline confirmation ("Remove them?" with its two buttons). When it shows, focus goes to its
// last button (the one that keeps things as they are); Escape answers that. When it goes, focus
// returns to the button that asked (`returnTo`, its id, as a click doesn't always focus it), or to
// the screen's heading when that button went too, so it never stays on a button just removed.
import { useEffect, useRef } from 'preact/hooks';

export function InlineAsk({ id, class: className, tag: Tag = 'div', returnTo, onCancel, children }) {
  const box = useRef(null);
  useEffect(() => {
    const opener = returnTo || document.activeElement?.id || null;
    const buttons = box.current?.querySelectorAll('button') ?? [];
    buttons[buttons.length - 1]?.focus();
    return () => requestAnimationFrame(() => {
      const here = document.activeElement;
      if (here && here !== document.body && here.isConnected) return;
      const back = (opener && document.getElementById(opener)) || document.getElementById('screen-title');
      back?.focus();
    });
  }, []);
  return (
    <Tag id={id} class={className} ref={box} role="group"
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        e.stopPropagation();
        onCancel();
      }}>
      {children}
    </Tag>
  );
}

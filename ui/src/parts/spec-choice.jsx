// Choosing the delivery specification a batch or a watch checks against: a built-in example or a
// ".zelvspec" file.
import { useEffect, useState } from 'preact/hooks';
import { invoke, shell } from '../bridge.js';

export function SpecChoice({ idPrefix, spec, onSpec, disabled, onProblem }) {
  const [examples, setExamples] = useState([]);
  useEffect(() => {
    let alive = true;
    invoke('delivery_examples')
      .then((list) => {
        if (!alive) return;
        setExamples(list);
        if (!spec && list[0]) onSpec(list[0]);
      })
      .catch((sentence) => alive && onProblem(String(sentence)));
    return () => { alive = false; };
  }, []);
  const open = async () => {
    try {
      const chosen = await shell('open_dialog', {
        title: 'Open a delivery spec',
        filters: [{ name: 'Delivery specs', extensions: ['zelvspec'] }],
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) onSpec(await invoke('delivery_open_spec', { path }));
    } catch (sentence) {
      onProblem(String(sentence));
    }
  };
  const index = spec ? examples.findIndex((x) => x === spec) : -1;
  return (
    <div class="chooser">
      <label>
        Spec{' '}
        <select id={`${idPrefix}-spec`} disabled={disabled} value={index}
          onChange={(e) => examples[Number(e.currentTarget.value)] && onSpec(examples[Number(e.currentTarget.value)])}>
          {index < 0 && <option value={-1}>{spec ? spec.name : 'No spec'}</option>}
          {examples.map((x, i) => <option key={i} value={i}>{x.name}</option>)}
        </select>
      </label>{' '}
      <button type="button" id={`${idPrefix}-open-spec`} disabled={disabled} onClick={open}>Open .zelvspec…</button>
      {spec && <span class="chosen" id={`${idPrefix}-spec-name`}>{`${spec.name} (revision ${spec.revision ?? 0})`}</span>}
    </div>
  );
}

// How a drafted reply to a sender is addressed.
export function ReplyChoice({ idPrefix, reply, onReply, disabled }) {
  return (
    <div class="chooser">
      <label>
        Replies go to{' '}
        <select id={`${idPrefix}-reply-to`} disabled={disabled} value={reply.to}
          onChange={(e) => onReply({ ...reply, to: e.currentTarget.value })}>
          <option value="composer">a composer</option>
          <option value="client">a client</option>
        </select>
      </label>{' '}
      <label>
        Their name{' '}
        <input type="text" id={`${idPrefix}-their-name`} disabled={disabled} value={reply.theirName}
          onInput={(e) => onReply({ ...reply, theirName: e.currentTarget.value })} />
      </label>{' '}
      <label>
        Your name{' '}
        <input type="text" id={`${idPrefix}-your-name`} disabled={disabled} value={reply.yourName}
          onInput={(e) => onReply({ ...reply, yourName: e.currentTarget.value })} />
      </label>
    </div>
  );
}

// Which documents are written per delivery.
export function FormatChoice({ idPrefix, formats, onFormats, disabled }) {
  const box = (key, label) => (
    <label>
      <input type="checkbox" id={`${idPrefix}-format-${key}`} disabled={disabled} checked={formats[key]}
        onChange={(e) => onFormats({ ...formats, [key]: e.currentTarget.checked })} />{' '}{label}
    </label>
  );
  return <div class="chooser">Reports: {box('html', 'HTML')} {box('pdf', 'PDF')} {box('csv', 'CSV')}</div>;
}

// Document facts the views show: the names of the tefillin parshiyot.
export const PARSHA = { K: 'קדש', Y: 'והיה כי יביאך', S: 'שמע', I: 'והיה אם שמוע' };

@echo -off
for %a in a "b c" d
  echo element %a
endfor
for %a run (1 3)
  echo up %a
endfor
for %b run (3 1)
  echo down %b
endfor
for %c run (1 10 4)
  echo by four %c
endfor
for %d run (1 5 -1)
  echo never %d
endfor
for %e in fs0:\w*.nsh nomatch*.txt
  echo file %e
endfor
echo after the loops %a
for %x run (1 2)
  for %y in p q
    if %y == q then
      echo inner %x %y
    endif
  endfor
endfor
for %z run (1 3)
  if %z == 2 then
    goto out
  endif
  echo before the jump %z
endfor
:out
echo left the loop
for %a run (1 1000000)
endfor

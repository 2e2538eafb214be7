echo off
setlocal EnableDelayedExpansion
cd /d "!KESTRUNE_DIR!"
plink_qv.exe -ssh -no-antispoof -pwfile "!KESTRUNE_PWFILE!" !KESTRUNE_DESTINATION! exit
echo Done register host
pause
